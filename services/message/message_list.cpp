#include "services/message/message_list.h"

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineMsgNoElements = 512;
constexpr std::uint16_t kLineMsgListSerialize = 700;
constexpr std::uint16_t kLineMsgListParse = 730;
constexpr std::uint16_t kLineMsgListLeftover = 736;
constexpr std::uint16_t kLineMsgListOverrun = 740;

}  // namespace

int MsgListCreate(BinMessageList** out, ErrorRecord* err) {
  return PtrArrayCreate(out, MessageCloneItem, MsgFreeItem, nullptr, 0, err);
}

int MsgListFree(BinMessageList** list, ErrorRecord* err) {
  return PtrArrayDestroy(list, err);
}

std::uint32_t MsgListGetCount(const BinMessageList* list) {
  return PtrArrayGetCount(list);
}

int MsgListSerialize(const BinMessageList* list, std::uint8_t* destination, std::uint32_t* size,
                     ErrorRecord* err) {
  if (list == nullptr) return kSite.MissingInternal(kLineMsgListSerialize, err);
  std::uint64_t needed = 0;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    needed += MessageWireSize(static_cast<const BinMessage*>(list->items[i]));
  }
  const SizeQuery room = SizeQueryCheck(destination, size, needed, err);
  if (room != SizeQuery::kWrite) return room == SizeQuery::kAnswered ? 1 : 0;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const auto* message = static_cast<const BinMessage*>(list->items[i]);
    if (message->elements->count == 0) {
      return kSite.Fail(err::kMessageSerialize, i, kLineMsgNoElements, err);
    }
  }
  std::uint8_t* out = destination;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const auto* message = static_cast<const BinMessage*>(list->items[i]);
    out = MessageWrite(message, out, static_cast<std::uint32_t>(MessageWireSize(message)));
  }
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int MsgListParse(BinMessageList** out, const std::uint8_t* bytes, std::uint32_t count,
                 ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr || count == 0) {
    return kSite.MissingInternal(kLineMsgListParse, err);
  }
  BinMessageList* list = nullptr;
  if (!MsgListCreate(&list, err)) return 0;
  std::uint32_t offset = 0;
  int ok = 1;
  while (ok && offset < count) {
    const std::uint32_t left = count - offset;
    if (left < 4) {
      ok = kSite.Fail(err::kDataCorrupt, left, kLineMsgListLeftover, err);
      break;
    }
    const std::uint32_t length = LoadU32BE(bytes + offset);
    if (length > left) {
      ok = kSite.Fail(err::kDataCorrupt, length, kLineMsgListOverrun, err);
      break;
    }
    BinMessage* message = nullptr;
    ok = MsgParse(&message, bytes + offset, length, err);
    // The parsed message is new and ours: the list takes it rather than a copy of it.
    if (ok && !PtrArrayAppendEx(list, message, nullptr, 1, err)) {
      MsgFree(&message);
      ok = 0;
    }
    offset += length;
  }
  if (!ok) {
    MsgListFree(&list, err);
    return 0;
  }
  *out = list;
  return 1;
}
