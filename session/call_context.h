// What one call of the "QDX1" service works with: the calling session's settings and its
// handles. Handlers take this, never the service's session class, so that they sit below it.
#pragma once

#include "session/handle_registry.h"
#include "session/session_context.h"

namespace tzv {

struct CallContext {
  SessionContext& context;
  HandleRegistry& handles;
};

}  // namespace tzv
