#include "api/session_objects.h"

#include <algorithm>

#include "services/core/error_record.h"
#include "services/signing/identity_data.h"

namespace tzv {
namespace {

void DestroyObject(std::uint32_t kind, void* object) {
  switch (kind) {
    case kHandleErrorRecord: {
      auto* record = static_cast<ErrorRecord*>(object);
      ErrDestroy(&record);
      break;
    }
    case kHandleIdentity: {
      auto* identity = static_cast<IdentityData*>(object);
      IdentityDestroy(&identity, nullptr);
      break;
    }
    default:
      break;  // kinds whose objects this build cannot create
  }
}

}  // namespace

void DestroySessionObjects(std::span<HandleRegistry::Entry> entries) {
  // A higher kind never names an object that one of a lower kind refers to.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.kind > b.kind; });
  for (const HandleRegistry::Entry& entry : entries) DestroyObject(entry.kind, entry.object);
}

}  // namespace tzv
