#include "services/message/bin_element.h"

#include <cstring>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr ErrorSite kSite{unit::kMessage};

constexpr std::uint16_t kLineElemCreate = 40;
constexpr std::uint16_t kLineSetNull = 52;
constexpr std::uint16_t kLineSetTwice = 55;
constexpr std::uint16_t kLineSetBytes = 66;
constexpr std::uint16_t kLineSetTyped = 81;
constexpr std::uint16_t kLineSetU64 = 96;
constexpr std::uint16_t kLineSetFromElems = 110;
constexpr std::uint16_t kLineRoomArgument = 131;
constexpr std::uint16_t kLineRoomTooLarge = 134;
constexpr std::uint16_t kLineRoomTooSmall = 139;
constexpr std::uint16_t kLineElemSerialize = 160;
constexpr std::uint16_t kLineParseArgument = 182;
constexpr std::uint16_t kLineParseLonger = 186;
constexpr std::uint16_t kLineClone = 250;

// Setters: the element must exist and still be empty.
int CheckSettable(const BinElement* element, ErrorRecord* err) {
  if (element == nullptr) return kSite.MissingInternal(kLineSetNull, err);
  if (element->type != kElemEmpty) return kSite.Fail(err::kElementValueSet, kLineSetTwice, err);
  return 1;
}

int StoreBytes(BinElement* element, std::uint32_t type, const void* bytes, std::uint32_t count,
               ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (bytes == nullptr || count == 0) return kSite.MissingInternal(kLineSetBytes, err);
  void* copy = TrackedAlloc(count, err);
  if (copy == nullptr) return 0;
  std::memcpy(copy, bytes, count);
  element->value.bytes = copy;
  element->type = type;
  element->length = count;
  return 1;
}

std::uint64_t ElemWireSize(const BinElement* element) {
  return std::uint64_t{kElemHeaderSize} + element->length;
}

// How far ahead the walks over a list's elements ask for the next elements' memory: a built
// message's elements lie in the order they were added, not in tag order.
constexpr std::uint32_t kAhead = 8;

// ElemListPlace, here as well for the parser's loop.
int PlaceElem(BinElementList* list, BinElement* element, ErrorRecord* err) {
  const std::uint32_t count = list->count;
  // Elements mostly arrive in tag order: appending needs no search.
  if (list->compare == nullptr || count == 0 ||
      list->compare(list->items[count - 1], element) <= 0) {
    return PtrArrayAppendEx(list, element, nullptr, 1, err);
  }
  std::uint32_t position = 0;
  if (!PtrArrayBSearch(list, element, 0, count, &position, err)) return 0;
  if (!PtrArrayAppendEx(list, element, nullptr, 1, err)) return 0;
  std::memmove(&list->items[position + 1], &list->items[position],
               (count - position) * sizeof(void*));
  list->items[position] = element;
  return 1;
}

}  // namespace

int ElemCreate(BinElement** out, std::uint16_t tag, ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(kLineElemCreate, err);
  *out = nullptr;
  auto* element = static_cast<BinElement*>(TrackedAllocZero(sizeof(BinElement), err));
  if (element == nullptr) return 0;
  element->tag = tag;
  element->type = kElemEmpty;
  element->value.bytes = nullptr;
  *out = element;
  return 1;
}

BinElement* ElemMake(std::uint16_t tag, std::uint32_t type, const void* bytes, std::uint32_t count,
                     ErrorRecord* err) {
  const bool inside = type != kElemU32 && count != 0;
  if (inside && count > UINT32_MAX - sizeof(BinElement)) {
    kSite.MissingInternal(kLineSetBytes, err);
    return nullptr;
  }
  auto* element = static_cast<BinElement*>(
      TrackedAlloc(static_cast<std::uint32_t>(sizeof(BinElement) + (inside ? count : 0)), err));
  if (element == nullptr) return nullptr;
  element->tag = tag;
  element->type = type;
  element->length = count;
  element->placement = inside ? kElemValueInside : 0;
  element->value.bytes = nullptr;
  if (type == kElemU32) {
    std::memcpy(&element->value.number, bytes, sizeof element->value.number);
  } else if (inside) {
    element->value.bytes = element + 1;
    std::memcpy(element + 1, bytes, count);
  }
  return element;
}

int ElemSetU32(BinElement* element, std::uint32_t number, ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  element->value.number = number;
  element->type = kElemU32;
  element->length = 4;
  return 1;
}

int ElemSetString(BinElement* element, const char* text, ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (text == nullptr) return 1;
  return StoreBytes(element, kElemString, text, PlatStrLen(text) + 1, err);
}

int ElemSetList(BinElement* element, const void* bytes, std::uint32_t count, ErrorRecord* err) {
  return StoreBytes(element, kElemList, bytes, count, err);
}

int ElemSetBlob(BinElement* element, const void* bytes, std::uint32_t count, ErrorRecord* err) {
  return StoreBytes(element, kElemBlob, bytes, count, err);
}

int ElemSetTyped(BinElement* element, std::uint32_t type, const void* bytes, std::uint32_t count,
                 ErrorRecord* err) {
  // Those types keep their values in forms of their own; a raw copy would break them.
  if (type == kElemU32 || type == kElemString || type == kElemEmpty || type == kElemU64 ||
      type > 0xFF) {
    return kSite.Fail(err::kInternalArgument, type, kLineSetTyped, err);
  }
  return StoreBytes(element, type, bytes, count, err);
}

int ElemSetU64(BinElement* element, const std::uint32_t* words, ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (words == nullptr) return kSite.MissingInternal(kLineSetU64, err);
  return StoreBytes(element, kElemU64, words, 2 * sizeof(std::uint32_t), err);
}

int ElemSetListFromElems(BinElement* element, const BinElementList* list, ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (list == nullptr) return kSite.MissingInternal(kLineSetFromElems, err);
  const std::uint64_t size = ElemListWireSize(list);
  if (size == 0) return kSite.MissingInternal(kLineSetFromElems, err);
  if (size > UINT32_MAX) return kSite.Fail(err::kMessageSerialize, kLineSetFromElems, err);
  auto* bytes = static_cast<std::uint8_t*>(TrackedAlloc(static_cast<std::uint32_t>(size), err));
  if (bytes == nullptr) return 0;
  ElemListWrite(list, bytes);
  element->value.bytes = bytes;
  element->type = kElemList;
  element->length = static_cast<std::uint32_t>(size);
  return 1;
}

int ElemCreateBlob(BinElement** out, std::uint16_t tag, const void* bytes, std::uint32_t count,
                   ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(kLineElemCreate, err);
  *out = nullptr;
  if (bytes == nullptr || count == 0) return kSite.MissingInternal(kLineSetBytes, err);
  *out = ElemMake(tag, kElemBlob, bytes, count, err);
  return *out != nullptr ? 1 : 0;
}

int ElemCreateList(BinElement** out, std::uint16_t tag, const BinElementList* list,
                   ErrorRecord* err) {
  if (out == nullptr) return kSite.MissingInternal(kLineElemCreate, err);
  *out = nullptr;
  if (list == nullptr) return kSite.MissingInternal(kLineSetFromElems, err);
  const std::uint64_t size = ElemListWireSize(list);
  if (size == 0) return kSite.MissingInternal(kLineSetFromElems, err);
  if (size > UINT32_MAX - sizeof(BinElement)) {
    return kSite.Fail(err::kMessageSerialize, kLineSetFromElems, err);
  }
  // The element and its serialised list in one block.
  const auto length = static_cast<std::uint32_t>(size);
  auto* element = static_cast<BinElement*>(
      TrackedAlloc(static_cast<std::uint32_t>(sizeof(BinElement) + length), err));
  if (element == nullptr) return 0;
  element->tag = tag;
  element->type = kElemList;
  element->length = length;
  element->placement = kElemValueInside;
  element->value.bytes = element + 1;
  ElemListWrite(list, reinterpret_cast<std::uint8_t*>(element + 1));
  *out = element;
  return 1;
}

std::uint32_t ElemType(const BinElement* element) {
  return element == nullptr ? kElemNone : element->type;
}

std::uint32_t ElemGetTag(const BinElement* element) {
  return element == nullptr ? 0 : element->tag;
}

std::uint32_t ElemGetLength(const BinElement* element) {
  return element == nullptr ? 0 : element->length;
}

std::uint32_t ElemGetU32(const BinElement* element) {
  return element != nullptr && element->type == kElemU32 ? element->value.number : 0;
}

const char* ElemGetString(const BinElement* element) {
  if (element == nullptr || element->type != kElemString) return nullptr;
  return static_cast<const char*>(element->value.bytes);
}

const std::uint8_t* ElemGetBlob(const BinElement* element) {
  if (element == nullptr || element->type != kElemBlob) return nullptr;
  return static_cast<const std::uint8_t*>(element->value.bytes);
}

const std::uint8_t* ElemGetListBytes(const BinElement* element) {
  if (element == nullptr || element->type != kElemList) return nullptr;
  return static_cast<const std::uint8_t*>(element->value.bytes);
}

const std::uint32_t* ElemGetU64(const BinElement* element) {
  if (element == nullptr || element->type != kElemU64) return nullptr;
  return static_cast<const std::uint32_t*>(element->value.bytes);
}

const std::uint8_t* ElemGetRaw(const BinElement* element) {
  if (element == nullptr) return nullptr;
  switch (element->type) {
    case kElemU32:
    case kElemString:
    case kElemList:
    case kElemEmpty:
    case kElemBlob:
    case kElemU64:
      return nullptr;
    default:
      return static_cast<const std::uint8_t*>(element->value.bytes);
  }
}

int ElemSerialize(const BinElement* element, std::uint8_t* destination, std::uint32_t* size,
                  ErrorRecord* err) {
  if (element == nullptr) return kSite.MissingInternal(kLineElemSerialize, err);
  const std::uint64_t needed = ElemWireSize(element);
  const SizeQuery room = SizeQueryCheck(destination, size, needed, err);
  if (room != SizeQuery::kWrite) return room == SizeQuery::kAnswered ? 1 : 0;
  ElemWrite(element, destination);
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int ElemParse(BinElement** out, const std::uint8_t* bytes, std::uint32_t available,
              ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr || available < 4) {
    return kSite.Fail(err::kInternalArgument, available, kLineParseArgument, err);
  }
  const std::uint32_t length = LoadU32BE(bytes);
  if (length > available) return kSite.Fail(err::kBufferTooSmall, length, kLineParseLonger, err);
  ElemFault fault{};
  if (!ElemCheckWire(bytes, length, &fault)) {
    return kSite.Fail(fault.code, fault.sub_code, fault.line, err);
  }
  std::uint32_t words[2] = {};
  const std::uint32_t stored = ElemWireValue(bytes, length, words);
  const std::uint32_t type = bytes[6];
  const void* value = bytes + kElemHeaderSize;
  if (type == kElemU32 || type == kElemU64) value = words;
  BinElement* element = ElemMake(LoadU16BE(bytes + 4), type, value, stored, err);
  if (element == nullptr) return 0;
  *out = element;
  return 1;
}

BinElement* ElemClone(const BinElement* element, ErrorRecord* err) {
  if (element == nullptr) {
    kSite.MissingInternal(kLineClone, err);
    return nullptr;
  }
  const void* value = element->type == kElemU32 ? &element->value.number : element->value.bytes;
  BinElement* copy = ElemMake(static_cast<std::uint16_t>(element->tag), element->type, value,
                              element->type == kElemEmpty ? 0 : element->length, err);
  if (copy != nullptr) copy->tag = element->tag;
  return copy;
}

void ElemFree(BinElement** element) {
  if (element == nullptr || *element == nullptr) return;
  BinElement* e = *element;
  if ((e->placement & kElemValueInside) == 0 && e->type != kElemU32) TrackedFree(e->value.bytes);
  const std::uint32_t distance = e->placement & ~kElemValueInside;
  if (distance == 0) {
    TrackedFree(e);
  } else {
    auto* block = reinterpret_cast<ElemSharedBlock*>(reinterpret_cast<std::uint8_t*>(e) - distance);
    if (--block->live == 0) TrackedFree(block);
  }
  *element = nullptr;
}

void ElemFreeSlots(void** slots, std::uint32_t count) {
  // Elements of one shared block mostly lie side by side: their releases are counted together.
  ElemSharedBlock* block = nullptr;
  std::uint32_t released = 0;
  const auto settle = [&block, &released] {
    if (block != nullptr && (block->live -= released) == 0) TrackedFree(block);
    released = 0;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    auto* e = static_cast<BinElement*>(slots[i]);
    if (e == nullptr) continue;
    slots[i] = nullptr;
    if ((e->placement & kElemValueInside) == 0 && e->type != kElemU32) TrackedFree(e->value.bytes);
    const std::uint32_t distance = e->placement & ~kElemValueInside;
    if (distance == 0) {
      TrackedFree(e);
      continue;
    }
    auto* owner = reinterpret_cast<ElemSharedBlock*>(reinterpret_cast<std::uint8_t*>(e) - distance);
    if (owner != block) {
      settle();
      block = owner;
    }
    ++released;
  }
  settle();
}

SizeQuery SizeQueryCheck(const std::uint8_t* destination, std::uint32_t* size, std::uint64_t needed,
                         ErrorRecord* err) {
  if (size == nullptr || (destination == nullptr && *size != 0)) {
    kSite.MissingInternal(kLineRoomArgument, err);
    return SizeQuery::kFailed;
  }
  if (needed > UINT32_MAX) {
    kSite.Fail(err::kMessageSerialize, kLineRoomTooLarge, err);
    return SizeQuery::kFailed;
  }
  if (*size == 0) {
    *size = static_cast<std::uint32_t>(needed);
    return SizeQuery::kAnswered;
  }
  if (*size < needed) {
    kSite.Fail(err::kBufferTooSmall, kLineRoomTooSmall, err);
    return SizeQuery::kFailed;
  }
  return SizeQuery::kWrite;
}

std::uint64_t ElemListWireSize(const BinElementList* list) {
  void* const* items = list->items;
  const std::uint32_t count = list->count;
  std::uint64_t total = std::uint64_t{count} * kElemHeaderSize;
  std::uint64_t other = 0;  // a second sum, so that the loads of two elements overlap
  const auto length = [items](std::uint32_t i) {
    return static_cast<const BinElement*>(items[i])->length;
  };
  std::uint32_t i = 0;
  for (; i + kAhead + 1 < count; i += 2) {
    __builtin_prefetch(items[i + kAhead]);
    __builtin_prefetch(items[i + kAhead + 1]);
    total += length(i);
    other += length(i + 1);
  }
  for (; i < count; ++i) total += length(i);
  return total + other;
}

std::uint8_t* ElemListWrite(const BinElementList* list, std::uint8_t* out) {
  // Read once: the bytes written could otherwise be taken to change the list.
  void* const* items = list->items;
  const std::uint32_t count = list->count;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The element two steps ahead, then the value of the one a step ahead (whose element is
    // on its way by then).
    if (i + 2 * kAhead < count) __builtin_prefetch(items[i + 2 * kAhead]);
    if (i + kAhead < count) {
      __builtin_prefetch(static_cast<const BinElement*>(items[i + kAhead])->value.bytes);
    }
    out = ElemWrite(static_cast<const BinElement*>(items[i]), out);
  }
  return out;
}

void* ElemCloneItem(void* element, ErrorRecord* err) {
  return ElemClone(static_cast<const BinElement*>(element), err);
}

int ElemFreeItem(void** slot, ErrorRecord* /*err*/, PtrArray* /*array*/) {
  auto* element = static_cast<BinElement*>(*slot);
  ElemFree(&element);
  *slot = nullptr;
  return 1;
}

std::int32_t CompareFirstU32(const void* a, const void* b) {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

int ElemListPlace(BinElementList* list, BinElement* element, ErrorRecord* err) {
  return PlaceElem(list, element, err);
}
