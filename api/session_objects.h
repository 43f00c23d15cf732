// What a session does with the objects the application left registered when it ends.
#pragma once

#include <cstdint>
#include <span>

#include "session/handle_registry.h"

namespace tzv {

// Destroys each object through its own destroy operation, objects that may refer to others
// (products, clients) before the ones they refer to (identities, error records).
void DestroySessionObjects(std::span<HandleRegistry::Entry> entries);

}  // namespace tzv
