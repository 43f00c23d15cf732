#include "services/message/bin_element.h"

#include <cstring>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"

namespace {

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
constexpr std::uint16_t kLineParseShort = 189;
constexpr std::uint16_t kLineParseU32 = 201;
constexpr std::uint16_t kLineParseString = 207;
constexpr std::uint16_t kLineParseU64 = 216;
constexpr std::uint16_t kLineParseEmptyValue = 228;
constexpr std::uint16_t kLineClone = 250;
constexpr std::uint16_t kLineListParse = 360;
constexpr std::uint16_t kLineListLeftover = 371;
constexpr std::uint16_t kLineListOverrun = 375;

int Fail(ErrorRecord* err, std::uint32_t code, std::uint16_t line, std::uint32_t sub_code = 0) {
  return ErrSet(err, code, sub_code, unit::kMessage, line);
}

BinElement* ElementAt(const BinElementList* list, std::uint32_t index) {
  return static_cast<BinElement*>(list->items[index]);
}

// Setters: the element must exist and still be empty.
int CheckSettable(const BinElement* element, ErrorRecord* err) {
  if (element == nullptr) return Fail(err, err::kInternalArgument, kLineSetNull);
  if (element->type != kElemEmpty) return Fail(err, err::kElementValueSet, kLineSetTwice);
  return 1;
}

int StoreBytes(BinElement* element, std::uint32_t type, const void* bytes, std::uint32_t count,
               ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (bytes == nullptr || count == 0) return Fail(err, err::kInternalArgument, kLineSetBytes);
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

// Writes the element at `out` (room checked) and returns the byte behind it.
std::uint8_t* WriteElem(const BinElement* element, std::uint8_t* out) {
  StoreU32BE(out, element->length + kElemHeaderSize);
  StoreU16BE(out + 4, static_cast<std::uint16_t>(element->tag));
  out[6] = static_cast<std::uint8_t>(element->type);
  out += kElemHeaderSize;
  switch (element->type) {
    case kElemU32:
      StoreU32BE(out, element->value.number);
      break;
    case kElemU64: {
      const auto* words = static_cast<const std::uint32_t*>(element->value.bytes);
      StoreU32BE(out, words[1]);
      StoreU32BE(out + 4, words[0]);
      break;
    }
    case kElemEmpty:
      break;
    default:
      std::memcpy(out, element->value.bytes, element->length);
      break;
  }
  return out + element->length;
}

// The number of elements whose headers hold up from the start of the range: room to reserve
// before parsing, so that a long message does not grow its list slot by slot.
std::uint32_t CountWellFormed(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t elements = 0;
  std::uint32_t offset = 0;
  while (count - offset >= kElemHeaderSize) {
    const std::uint32_t length = LoadU32BE(bytes + offset);
    if (length < kElemHeaderSize || length > count - offset) break;
    offset += length;
    ++elements;
  }
  return elements;
}

int ReserveFor(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
               ErrorRecord* err) {
  const std::uint32_t elements = CountWellFormed(bytes, count);
  if (elements <= list->capacity - list->count) return 1;
  return PtrArrayReserve(list, list->count + elements, err);
}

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
  if (out == nullptr) return Fail(err, err::kInternalArgument, kLineElemCreate);
  *out = nullptr;
  auto* element = static_cast<BinElement*>(TrackedAllocZero(sizeof(BinElement), err));
  if (element == nullptr) return 0;
  element->tag = tag;
  element->type = kElemEmpty;
  element->value.bytes = nullptr;
  *out = element;
  return 1;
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
    return Fail(err, err::kInternalArgument, kLineSetTyped, type);
  }
  return StoreBytes(element, type, bytes, count, err);
}

int ElemSetU64(BinElement* element, const std::uint32_t* words, ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (words == nullptr) return Fail(err, err::kInternalArgument, kLineSetU64);
  return StoreBytes(element, kElemU64, words, 2 * sizeof(std::uint32_t), err);
}

int ElemSetListFromElems(BinElement* element, const BinElementList* list, ErrorRecord* err) {
  if (!CheckSettable(element, err)) return 0;
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineSetFromElems);
  const std::uint64_t size = ElemListWireSize(list);
  if (size == 0) return Fail(err, err::kInternalArgument, kLineSetFromElems);
  if (size > UINT32_MAX) return Fail(err, err::kMessageSerialize, kLineSetFromElems);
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
  if (out == nullptr) return Fail(err, err::kInternalArgument, kLineElemCreate);
  *out = nullptr;
  BinElement* element = nullptr;
  if (!ElemCreate(&element, tag, err)) return 0;
  if (!ElemSetBlob(element, bytes, count, err)) {
    ElemFree(&element);
    return 0;
  }
  *out = element;
  return 1;
}

int ElemCreateList(BinElement** out, std::uint16_t tag, const BinElementList* list,
                   ErrorRecord* err) {
  if (out == nullptr) return Fail(err, err::kInternalArgument, kLineElemCreate);
  *out = nullptr;
  BinElement* element = nullptr;
  if (!ElemCreate(&element, tag, err)) return 0;
  if (!ElemSetListFromElems(element, list, err)) {
    ElemFree(&element);
    return 0;
  }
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
  if (element == nullptr) return Fail(err, err::kInternalArgument, kLineElemSerialize);
  const std::uint64_t needed = ElemWireSize(element);
  const SizeQuery room = SizeQueryCheck(destination, size, needed, err);
  if (room != SizeQuery::kWrite) return room == SizeQuery::kAnswered ? 1 : 0;
  WriteElem(element, destination);
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int ElemParse(BinElement** out, const std::uint8_t* bytes, std::uint32_t available,
              ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr || available < 4) {
    return Fail(err, err::kInternalArgument, kLineParseArgument, available);
  }
  const std::uint32_t length = LoadU32BE(bytes);
  if (length > available) return Fail(err, err::kBufferTooSmall, kLineParseLonger, length);
  if (length < kElemHeaderSize) return Fail(err, err::kDataCorrupt, kLineParseShort, length);

  BinElement* element = nullptr;
  if (!ElemCreate(&element, LoadU16BE(bytes + 4), err)) return 0;
  const std::uint32_t type = bytes[6];
  const std::uint8_t* value = bytes + kElemHeaderSize;
  const std::uint32_t value_length = length - kElemHeaderSize;
  int ok = 1;
  switch (type) {
    case kElemU32:
      if (value_length != 4) {
        ok = Fail(err, err::kDataCorrupt, kLineParseU32, value_length);
      } else {
        ok = ElemSetU32(element, LoadU32BE(value), err);
      }
      break;
    case kElemString:
      if (value_length == 0 || value[value_length - 1] != 0) {
        ok = Fail(err, err::kDataCorrupt, kLineParseString, value_length);
      } else {
        const auto* text_end =
            static_cast<const std::uint8_t*>(std::memchr(value, 0, value_length));
        ok = StoreBytes(element, kElemString, value,
                        static_cast<std::uint32_t>(text_end - value) + 1, err);
      }
      break;
    case kElemU64:
      if (value_length != 8) {
        ok = Fail(err, err::kDataCorrupt, kLineParseU64, value_length);
      } else {
        const std::uint32_t words[2] = {LoadU32BE(value + 4), LoadU32BE(value)};
        ok = ElemSetU64(element, words, err);
      }
      break;
    case kElemEmpty:
      break;  // a value not set yet; whatever bytes it carries are skipped
    default:
      if (value_length == 0) {
        ok = Fail(err, err::kInternalArgument, kLineParseEmptyValue, type);
      } else {
        ok = StoreBytes(element, type, value, value_length, err);
      }
      break;
  }
  if (!ok) {
    ElemFree(&element);
    return 0;
  }
  *out = element;
  return 1;
}

BinElement* ElemClone(const BinElement* element, ErrorRecord* err) {
  if (element == nullptr) {
    Fail(err, err::kInternalArgument, kLineClone);
    return nullptr;
  }
  BinElement* copy = nullptr;
  if (!ElemCreate(&copy, static_cast<std::uint16_t>(element->tag), err)) return nullptr;
  copy->tag = element->tag;
  int ok = 1;
  switch (element->type) {
    case kElemU32:
      ok = ElemSetU32(copy, element->value.number, err);
      break;
    case kElemEmpty:
      break;
    default:
      ok = StoreBytes(copy, element->type, element->value.bytes, element->length, err);
      break;
  }
  if (!ok) {
    ElemFree(&copy);
    return nullptr;
  }
  return copy;
}

void ElemFree(BinElement** element) {
  if (element == nullptr || *element == nullptr) return;
  BinElement* e = *element;
  if (e->type != kElemU32) TrackedFree(e->value.bytes);
  TrackedFree(e);
  *element = nullptr;
}

SizeQuery SizeQueryCheck(const std::uint8_t* destination, std::uint32_t* size, std::uint64_t needed,
                         ErrorRecord* err) {
  if (size == nullptr || (destination == nullptr && *size != 0)) {
    Fail(err, err::kInternalArgument, kLineRoomArgument);
    return SizeQuery::kFailed;
  }
  if (needed > UINT32_MAX) {
    Fail(err, err::kMessageSerialize, kLineRoomTooLarge);
    return SizeQuery::kFailed;
  }
  if (*size == 0) {
    *size = static_cast<std::uint32_t>(needed);
    return SizeQuery::kAnswered;
  }
  if (*size < needed) {
    Fail(err, err::kBufferTooSmall, kLineRoomTooSmall);
    return SizeQuery::kFailed;
  }
  return SizeQuery::kWrite;
}

std::uint64_t ElemListWireSize(const BinElementList* list) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < list->count; ++i) total += ElemWireSize(ElementAt(list, i));
  return total;
}

std::uint8_t* ElemListWrite(const BinElementList* list, std::uint8_t* out) {
  // Read once: the bytes written could otherwise be taken to change the list.
  void* const* items = list->items;
  const std::uint32_t count = list->count;
  for (std::uint32_t i = 0; i < count; ++i)
    out = WriteElem(static_cast<const BinElement*>(items[i]), out);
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

int ElemListParseInto(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                      ErrorRecord* err) {
  if (list == nullptr || bytes == nullptr) return Fail(err, err::kInternalArgument, kLineListParse);
  if (!ReserveFor(list, bytes, count, err)) return 0;
  std::uint32_t offset = 0;
  while (offset < count) {
    const std::uint32_t left = count - offset;
    if (left < 4) return Fail(err, err::kDataCorrupt, kLineListLeftover, left);
    const std::uint32_t length = LoadU32BE(bytes + offset);
    if (length > left) return Fail(err, err::kDataCorrupt, kLineListOverrun, length);
    BinElement* element = nullptr;
    // Offered everything that is left, so that a length below the header is malformed data
    // rather than a short buffer.
    if (!ElemParse(&element, bytes + offset, left, err)) return 0;
    if (!PlaceElem(list, element, err)) {
      ElemFree(&element);
      return 0;
    }
    offset += length;
  }
  return 1;
}
