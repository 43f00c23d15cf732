// What a session does with the objects the application left registered when it ends.
#pragma once

#include <span>

#include "session/handle_registry.h"

namespace tzv {

// Destroys each owned object through its kind's destroy operation, in the order of the kinds
// table (api/handle_kinds.h): objects that may refer to others before the ones they refer
// to. Borrowed handles are dropped: their objects go with their owners.
void DestroySessionObjects(std::span<const HandleRegistry::Entry> entries);

}  // namespace tzv
