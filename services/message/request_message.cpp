#include "services/message/request_message.h"

#include <cstdint>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/message/bin_message.h"
#include "services/message/version_element.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineMsgCreate = 430;

constexpr std::uint16_t kTagProtocol = 202;
constexpr std::uint32_t kProtocolValue = 6;

}  // namespace

int MsgCreate(BinMessage** out, ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(kLineMsgCreate, err);
  *out = nullptr;
  BinMessage* message = nullptr;
  if (!MessageCreateEmpty(&message, err)) return 0;
  if (!AddClientLibraryVersion(message, err) ||
      !MsgAddU32(message, kTagProtocol, kProtocolValue, err)) {
    MsgFree(&message);
    return 0;
  }
  *out = message;
  return 1;
}
