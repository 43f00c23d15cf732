#include "api/session_objects.h"

#include "api/handle_kinds.h"

namespace tzv {

void DestroySessionObjects(std::span<const HandleRegistry::Entry> entries) {
  for (const HandleKindEntry& kind : kHandleKinds) {
    for (const HandleRegistry::Entry& entry : entries) {
      if (entry.kind == kind.kind && entry.ownership == Ownership::kOwned) {
        kind.destroy(entry.object);
      }
    }
  }
}

}  // namespace tzv
