#include "services/message/bin_message.h"

#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/tracked_alloc.h"
#include "services/message/element_block.h"
#include "services/message/element_list.h"
#include "services/message/message_check.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineMsgCreate = 430;
constexpr std::uint16_t kLineMsgAdd = 450;
constexpr std::uint16_t kLineMsgGetAt = 470;
constexpr std::uint16_t kLineMsgSerialize = 500;
constexpr std::uint16_t kLineMsgNoElements = 512;
constexpr std::uint16_t kLineToBuffer = 540;
constexpr std::uint16_t kLineMsgParseArgument = 620;
constexpr std::uint16_t kLineMsgParseShort = 623;
constexpr std::uint16_t kLineMsgParseLength = 627;
constexpr std::uint16_t kLineMsgParseVersion = 631;
constexpr std::uint16_t kLineMsgParseChecksum = 635;
constexpr std::uint16_t kLineMsgClone = 660;

constexpr std::uint16_t kTagMessageType = 1;

// How far ahead the writer asks for the next elements' memory (a built message's elements lie
// in the order they were added, not in tag order), and how much it writes between sums.
constexpr std::uint32_t kAhead = 8;
constexpr std::uint32_t kSumPiece = 4096;

BinElement* ElementAt(const BinElementList* list, std::uint32_t index) {
  return static_cast<BinElement*>(list->items[index]);
}

}  // namespace

int MessageCreateEmpty(BinMessage** out, ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(kLineMsgCreate, err);
  *out = nullptr;
  auto* message = static_cast<BinMessage*>(TrackedAllocZero(sizeof(BinMessage), err));
  if (message == nullptr) return 0;
  if (!ElemListCreate(&message->elements, err)) {
    TrackedFree(message);
    return 0;
  }
  *out = message;
  return 1;
}

int MessageAddElem(BinMessage* message, const BinElement* element, ErrorRecord* err) {
  if (message == nullptr || element == nullptr) {
    return kSite.MissingInternal(kLineMsgAdd, err);
  }
  BinElement* copy = ElemClone(element, err);
  if (copy == nullptr) return 0;
  return ElemListTake(message->elements, copy, err);
}

int MsgAddU32(BinMessage* message, std::uint16_t tag, std::uint32_t number, ErrorRecord* err) {
  if (message == nullptr) return kSite.MissingInternal(kLineMsgAdd, err);
  return ElemListAddU32(message->elements, tag, number, err);
}

int MsgAddString(BinMessage* message, std::uint16_t tag, const char* text, ErrorRecord* err) {
  if (message == nullptr) return kSite.MissingInternal(kLineMsgAdd, err);
  return ElemListAddString(message->elements, tag, text, err);
}

int MsgAddList(BinMessage* message, std::uint16_t tag, const BinElementList* list,
               ErrorRecord* err) {
  if (message == nullptr) return kSite.MissingInternal(kLineMsgAdd, err);
  return ElemListAddList(message->elements, tag, list, err);
}

std::uint32_t MsgGetElemCount(const BinMessage* message) {
  return message == nullptr ? 0 : PtrArrayGetCount(message->elements);
}

int MsgGetElemAt(const BinMessage* message, const BinElement** out, std::uint32_t index,
                 ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (message == nullptr || out == nullptr) return kSite.MissingInternal(kLineMsgGetAt, err);
  void* item = PtrArrayGet(message->elements, index, err);
  if (item == nullptr) return 0;
  *out = static_cast<const BinElement*>(item);
  return 1;
}

std::uint32_t MsgGetType(const BinMessage* message) {
  if (message == nullptr) return kMessageTypeMissing;
  const BinElementList* list = message->elements;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const BinElement* element = ElementAt(list, i);
    if (element->tag == kTagMessageType) return ElemGetU32(element);
    if (element->tag > kTagMessageType) break;  // tag order: none further on
  }
  return kMessageTypeMissing;
}

int MsgSerialize(const BinMessage* message, std::uint8_t* destination, std::uint32_t* size,
                 ErrorRecord* err) {
  if (message == nullptr) return kSite.MissingInternal(kLineMsgSerialize, err);
  const std::uint64_t needed = MessageWireSize(message);
  const SizeQuery room = SizeQueryCheck(destination, size, needed, err);
  if (room != SizeQuery::kWrite) return room == SizeQuery::kAnswered ? 1 : 0;
  if (needed == kMessageHeaderSize) {
    return kSite.Fail(err::kMessageSerialize, kLineMsgNoElements, err);
  }
  MessageWrite(message, destination, static_cast<std::uint32_t>(needed));
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int MsgToBuffer(const BinMessage* message, ByteBuffer** buffer, ErrorRecord* err) {
  if (message == nullptr || buffer == nullptr) {
    return kSite.MissingInternal(kLineToBuffer, err);
  }
  std::uint32_t size = 0;
  if (!MsgSerialize(message, nullptr, &size, err)) return 0;
  if (size == kMessageHeaderSize) {
    return kSite.Fail(err::kMessageSerialize, kLineMsgNoElements, err);
  }
  auto* data = static_cast<std::uint8_t*>(TrackedAlloc(size, err));
  if (data == nullptr) return 0;
  if (!MsgSerialize(message, data, &size, err) || !BufferSet(buffer, data, size, size, err)) {
    TrackedFree(data);
    return 0;
  }
  return 1;
}

int MsgParse(BinMessage** out, const std::uint8_t* bytes, std::uint32_t count, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr) {
    return kSite.MissingInternal(kLineMsgParseArgument, err);
  }
  if (count < 4) return kSite.Fail(err::kDataSize, count, kLineMsgParseShort, err);
  const std::uint32_t length = LoadU32BE(bytes);
  if (length > count || length < kMessageHeaderSize) {
    return kSite.Fail(err::kDataSize, length, kLineMsgParseLength, err);
  }
  const std::uint16_t version = LoadU16BE(bytes + 4);
  if (version != 0) return kSite.Fail(err::kDataVersion, version, kLineMsgParseVersion, err);
  if (length == kMessageHeaderSize) {
    return kSite.Fail(err::kDataCorrupt, kLineMsgParseChecksum, err);
  }
  // The elements are checked and the checksum summed in one pass; the checksum's verdict
  // comes first all the same.
  const std::uint8_t* body = bytes + kMessageHeaderSize;
  const std::uint32_t body_count = length - kMessageHeaderSize;
  ChecksumParts checksum{};
  ChecksumBegin(&checksum, length);
  ChecksumAdd(&checksum, bytes, 0, kMessageHeaderSize);
  ElemScan scan{};
  ElemScanRange(body, body_count, &checksum, kMessageHeaderSize, &scan);
  if (ChecksumEnd(&checksum) != LoadU16BE(bytes + 6)) {
    return kSite.Fail(err::kDataCorrupt, kLineMsgParseChecksum, err);
  }
  if (!ElemScanReport(&scan, err)) return 0;
  BinMessage* message = nullptr;
  if (!MessageCreateEmpty(&message, err)) return 0;
  if (!ElemListFill(message->elements, body, body_count, &scan, err)) {
    MsgFree(&message);
    return 0;
  }
  *out = message;
  return 1;
}

BinMessage* MessageClone(const BinMessage* message, ErrorRecord* err) {
  if (message == nullptr) {
    kSite.MissingInternal(kLineMsgClone, err);
    return nullptr;
  }
  BinMessage* copy = nullptr;
  if (!MessageCreateEmpty(&copy, err)) return nullptr;
  copy->version = message->version;
  copy->reserved = message->reserved;
  // The source is in tag order already: copies in its order keep it.
  if (!ElemListCopyInto(copy->elements, message->elements, err)) {
    MsgFree(&copy);
    return nullptr;
  }
  return copy;
}

void MsgFree(BinMessage** message) {
  if (message == nullptr || *message == nullptr) return;
  ElemListFree(&(*message)->elements, nullptr);
  TrackedFree(*message);
  *message = nullptr;
}

void* MessageCloneItem(void* message, ErrorRecord* err) {
  return MessageClone(static_cast<const BinMessage*>(message), err);
}

int MsgFreeItem(void** slot, ErrorRecord* /*err*/, PtrArray* /*array*/) {
  auto* message = static_cast<BinMessage*>(*slot);
  MsgFree(&message);
  *slot = nullptr;
  return 1;
}

std::uint64_t MessageWireSize(const BinMessage* message) {
  return kMessageHeaderSize + ElemListWireSize(message->elements);
}

std::uint8_t* MessageWrite(const BinMessage* message, std::uint8_t* out, std::uint32_t total) {
  StoreU32BE(out, total);
  StoreU16BE(out + 4, message->version);
  StoreU16BE(out + 6, 0);
  StoreU32BE(out + 8, 0);
  // The checksum follows the writing a piece behind, summing bytes just written.
  ChecksumParts checksum{};
  ChecksumBegin(&checksum, total);
  std::uint32_t summed = 0;
  const BinElementList* list = message->elements;
  void* const* items = list->items;  // read once: the bytes written could alias the list
  const std::uint32_t count = list->count;
  std::uint8_t* at = out + kMessageHeaderSize;
  const auto write = [&](std::uint32_t i) {
    at = ElemWrite(static_cast<const BinElement*>(items[i]), at);
    const auto written = static_cast<std::uint32_t>(at - out);
    if (written - summed >= kSumPiece) {
      ChecksumAdd(&checksum, out + summed, summed, written - summed);
      summed = written;
    }
  };
  std::uint32_t i = 0;
  for (; i + 2 * kAhead < count; ++i) {
    __builtin_prefetch(items[i + 2 * kAhead]);
    __builtin_prefetch(static_cast<const BinElement*>(items[i + kAhead])->value.bytes);
    write(i);
  }
  for (; i < count; ++i) write(i);
  ChecksumAdd(&checksum, out + summed, summed, total - summed);
  StoreU16BE(out + 6, ChecksumEnd(&checksum));
  return out + total;
}
