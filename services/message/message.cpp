#include "services/message/message.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "services/core/big_endian.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/message/version_element.h"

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
constexpr std::uint16_t kLineFromElem = 281;
constexpr std::uint16_t kLineListAdd = 310;
constexpr std::uint16_t kLineListNoOwner = 313;
constexpr std::uint16_t kLineListParse = 360;
constexpr std::uint16_t kLineListLeftover = 371;
constexpr std::uint16_t kLineListOverrun = 375;
constexpr std::uint16_t kLineListSerialize = 401;
constexpr std::uint16_t kLineMsgCreate = 430;
constexpr std::uint16_t kLineMsgAdd = 450;
constexpr std::uint16_t kLineMsgGetAt = 470;
constexpr std::uint16_t kLineMsgSerialize = 500;
constexpr std::uint16_t kLineMsgNoElements = 512;
constexpr std::uint16_t kLineToBuffer = 540;
constexpr std::uint16_t kLineCheckArgument = 580;
constexpr std::uint16_t kLineCheckShort = 583;
constexpr std::uint16_t kLineCheckLength = 587;
constexpr std::uint16_t kLineCheckVersion = 591;
constexpr std::uint16_t kLineCheckChecksum = 595;
constexpr std::uint16_t kLineMsgParseArgument = 620;
constexpr std::uint16_t kLineMsgParseShort = 623;
constexpr std::uint16_t kLineMsgParseLength = 627;
constexpr std::uint16_t kLineMsgParseVersion = 631;
constexpr std::uint16_t kLineMsgParseChecksum = 635;
constexpr std::uint16_t kLineMsgClone = 660;
constexpr std::uint16_t kLineMsgListSerialize = 700;
constexpr std::uint16_t kLineMsgListParse = 730;
constexpr std::uint16_t kLineMsgListLeftover = 736;
constexpr std::uint16_t kLineMsgListOverrun = 740;

constexpr std::uint16_t kTagMessageType = 1;
constexpr std::uint16_t kTagProtocol = 202;
constexpr std::uint32_t kProtocolValue = 6;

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

std::uint64_t ListWireSize(const BinElementList* list) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < list->count; ++i) total += ElemWireSize(ElementAt(list, i));
  return total;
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

std::uint8_t* WriteList(const BinElementList* list, std::uint8_t* out) {
  for (std::uint32_t i = 0; i < list->count; ++i) out = WriteElem(ElementAt(list, i), out);
  return out;
}

enum class Room { kWrite, kAnswered, kFailed };

// The size-query convention for `needed` bytes.
Room CheckRoom(const std::uint8_t* destination, std::uint32_t* size, std::uint64_t needed,
               ErrorRecord* err) {
  if (size == nullptr || (destination == nullptr && *size != 0)) {
    Fail(err, err::kInternalArgument, kLineRoomArgument);
    return Room::kFailed;
  }
  if (needed > UINT32_MAX) {
    Fail(err, err::kMessageSerialize, kLineRoomTooLarge);
    return Room::kFailed;
  }
  if (*size == 0) {
    *size = static_cast<std::uint32_t>(needed);
    return Room::kAnswered;
  }
  if (*size < needed) {
    Fail(err, err::kBufferTooSmall, kLineRoomTooSmall);
    return Room::kFailed;
  }
  return Room::kWrite;
}

// Places `element` (already the list's own) in tag order, or at the end without a compare
// callback. On failure the list is unchanged and the caller keeps the element.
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

// Adds a temporary element built here: a list that copies with ElemCloneItem, or adopts,
// takes the temporary itself; any other copying list gets its copy. The temporary is gone
// either way.
int AddTemporary(BinElementList* list, BinElement* temporary, ErrorRecord* err) {
  if (list->copy != nullptr && list->copy != ElemCloneItem) {
    const int result = ElemListAdd(list, temporary, err);
    ElemFree(&temporary);
    return result;
  }
  if (list->copy == nullptr && list->destroy == nullptr) {
    ElemFree(&temporary);
    return Fail(err, err::kInternalArgument, kLineListNoOwner);
  }
  if (!PlaceElem(list, temporary, err)) {
    ElemFree(&temporary);
    return 0;
  }
  return 1;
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

// Parses every element of the range into `list`, which takes them in tag order.
int ParseElementsInto(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                      ErrorRecord* err) {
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

std::uint64_t MessageWireSize(const BinMessage* message) {
  return kMessageHeaderSize + ListWireSize(message->elements);
}

// Writes a message with elements (room checked); returns the byte behind it.
std::uint8_t* WriteMessage(const BinMessage* message, std::uint8_t* out, std::uint32_t total) {
  StoreU32BE(out, total);
  StoreU16BE(out + 4, message->version);
  StoreU16BE(out + 6, 0);
  StoreU32BE(out + 8, 0);
  WriteList(message->elements, out + kMessageHeaderSize);
  std::uint16_t checksum = 0;
  MessageChecksum(out, total, &checksum);
  StoreU16BE(out + 6, checksum);
  return out + total;
}

// One block of the checksum: both sums wrap at 16 bits inside the block, then fold.
// s2 gains n * s1 plus the bytes weighted n, n-1, ..., 1; computing it that way instead of
// byte by byte breaks the chain from one byte to the next (the result is the same modulo
// 65536, and s1 never passes 16 bits within a block).
constexpr std::uint32_t kChecksumBlock = 21;

inline void FoldSums(std::uint32_t& sum1, std::uint32_t& sum2) {
  sum1 = (sum1 & 0xFF) + ((sum1 & 0xFFFF) >> 8);
  sum2 = (sum2 & 0xFF) + ((sum2 & 0xFFFF) >> 8);
}

inline void ChecksumBlock(const std::uint8_t* p, std::uint32_t n, std::uint32_t& sum1,
                          std::uint32_t& sum2) {
  std::uint32_t plain = 0;
  std::uint32_t weighted = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    plain += p[j];
    weighted += (n - j) * p[j];
  }
  sum2 += n * sum1 + weighted;
  sum1 += plain;
  FoldSums(sum1, sum2);
}

inline void ChecksumFullBlock(const std::uint8_t* p, std::uint32_t& sum1, std::uint32_t& sum2) {
  std::uint32_t plain = 0;
  std::uint32_t weighted = 0;
  for (std::uint32_t j = 0; j < kChecksumBlock; ++j) {
    plain += p[j];
    weighted += (kChecksumBlock - j) * p[j];
  }
  sum2 += kChecksumBlock * sum1 + weighted;
  sum1 += plain;
  FoldSums(sum1, sum2);
}

#if defined(__SSE2__)
// The same block with SSE2, for blocks that have 32 readable bytes from their start: the
// plain sum from byte-sum instructions, the weighted one from 16-bit multiply-adds.
inline void ChecksumFullBlockWide(const std::uint8_t* p, std::uint32_t& sum1, std::uint32_t& sum2) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                     _mm_set_epi32(0, 0, 0xFF, -1));  // bytes 16 to 20
  const __m128i plains = _mm_add_epi64(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero));
  const __m128i w0 = _mm_set_epi16(14, 15, 16, 17, 18, 19, 20, 21);
  const __m128i w1 = _mm_set_epi16(6, 7, 8, 9, 10, 11, 12, 13);
  const __m128i w2 = _mm_set_epi16(0, 0, 0, 1, 2, 3, 4, 5);
  __m128i weights = _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), w0);
  weights = _mm_add_epi32(weights, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), w1));
  weights = _mm_add_epi32(weights, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), w2));
  weights = _mm_add_epi32(weights, _mm_shuffle_epi32(weights, 0x4E));
  weights = _mm_add_epi32(weights, _mm_shuffle_epi32(weights, 0xB1));
  const auto plain = static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_add_epi32(plains, _mm_shuffle_epi32(plains, 0x4E))));
  const auto weighted = static_cast<std::uint32_t>(_mm_cvtsi128_si32(weights));
  sum2 += kChecksumBlock * sum1 + weighted;
  sum1 += plain;
  FoldSums(sum1, sum2);
}
#endif

}  // namespace

// Elements.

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
  const std::uint64_t size = ListWireSize(list);
  if (size == 0) return Fail(err, err::kInternalArgument, kLineSetFromElems);
  if (size > UINT32_MAX) return Fail(err, err::kMessageSerialize, kLineSetFromElems);
  auto* bytes = static_cast<std::uint8_t*>(TrackedAlloc(static_cast<std::uint32_t>(size), err));
  if (bytes == nullptr) return 0;
  WriteList(list, bytes);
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
  const Room room = CheckRoom(destination, size, needed, err);
  if (room != Room::kWrite) return room == Room::kAnswered ? 1 : 0;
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

int ElemListFromElem(const BinElement* element, BinElementList** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (element == nullptr || out == nullptr || element->type != kElemList) {
    return Fail(err, err::kInternalArgument, kLineFromElem, ElemType(element));
  }
  return ElemListParse(out, static_cast<const std::uint8_t*>(element->value.bytes), element->length,
                       err);
}

// Element lists.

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

int ElemListCreate(BinElementList** out, ErrorRecord* err) {
  return PtrArrayCreate(out, ElemCloneItem, ElemFreeItem, CompareFirstU32, 0, err);
}

int ElemListFree(BinElementList** list, ErrorRecord* err) {
  return PtrArrayDestroy(list, err);
}

int ElemListAdd(BinElementList* list, BinElement* element, ErrorRecord* err) {
  if (list == nullptr || element == nullptr) return Fail(err, err::kInternalArgument, kLineListAdd);
  if (list->copy == nullptr) {
    if (list->destroy == nullptr) return Fail(err, err::kInternalArgument, kLineListNoOwner);
    return PlaceElem(list, element, err);
  }
  void* stored = list->copy(element, err);
  if (stored == nullptr) return 0;
  if (!PlaceElem(list, static_cast<BinElement*>(stored), err)) {
    list->destroy(&stored, err, list);
    return 0;
  }
  return 1;
}

int ElemListAddU32(BinElementList* list, std::uint16_t tag, std::uint32_t number,
                   ErrorRecord* err) {
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineListAdd);
  BinElement* element = nullptr;
  if (!ElemCreate(&element, tag, err)) return 0;
  if (!ElemSetU32(element, number, err)) {
    ElemFree(&element);
    return 0;
  }
  return AddTemporary(list, element, err);
}

int ElemListAddString(BinElementList* list, std::uint16_t tag, const char* text, ErrorRecord* err) {
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineListAdd);
  BinElement* element = nullptr;
  if (!ElemCreate(&element, tag, err)) return 0;
  if (!ElemSetString(element, text, err)) {
    ElemFree(&element);
    return 0;
  }
  return AddTemporary(list, element, err);
}

int ElemListAddList(BinElementList* list, std::uint16_t tag, const BinElementList* nested,
                    ErrorRecord* err) {
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineListAdd);
  BinElement* element = nullptr;
  if (!ElemCreateList(&element, tag, nested, err)) return 0;
  return AddTemporary(list, element, err);
}

int ElemListAddBlob(BinElementList* list, std::uint16_t tag, const void* bytes, std::uint32_t count,
                    ErrorRecord* err) {
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineListAdd);
  BinElement* element = nullptr;
  if (!ElemCreateBlob(&element, tag, bytes, count, err)) return 0;
  return AddTemporary(list, element, err);
}

int ElemListParse(BinElementList** out, const std::uint8_t* bytes, std::uint32_t count,
                  ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr || count == 0) {
    return Fail(err, err::kInternalArgument, kLineListParse);
  }
  BinElementList* list = nullptr;
  if (!ElemListCreate(&list, err)) return 0;
  if (!ParseElementsInto(list, bytes, count, err)) {
    ElemListFree(&list, err);
    return 0;
  }
  *out = list;
  return 1;
}

int ElemListSerialize(const BinElementList* list, std::uint8_t* destination, std::uint32_t* size,
                      ErrorRecord* err) {
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineListSerialize);
  const std::uint64_t needed = ListWireSize(list);
  const Room room = CheckRoom(destination, size, needed, err);
  if (room != Room::kWrite) return room == Room::kAnswered ? 1 : 0;
  WriteList(list, destination);
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

// Messages.

int MessageCreateEmpty(BinMessage** out, ErrorRecord* err) {
  if (out == nullptr) return Fail(err, err::kInternalArgument, kLineMsgCreate);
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

int MsgCreate(BinMessage** out, ErrorRecord* err) {
  if (out == nullptr) return Fail(err, err::kInternalArgument, kLineMsgCreate);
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

int MessageAddElem(BinMessage* message, const BinElement* element, ErrorRecord* err) {
  if (message == nullptr || element == nullptr) {
    return Fail(err, err::kInternalArgument, kLineMsgAdd);
  }
  BinElement* copy = ElemClone(element, err);
  if (copy == nullptr) return 0;
  return AddTemporary(message->elements, copy, err);
}

int MsgAddU32(BinMessage* message, std::uint16_t tag, std::uint32_t number, ErrorRecord* err) {
  if (message == nullptr) return Fail(err, err::kInternalArgument, kLineMsgAdd);
  return ElemListAddU32(message->elements, tag, number, err);
}

int MsgAddString(BinMessage* message, std::uint16_t tag, const char* text, ErrorRecord* err) {
  if (message == nullptr) return Fail(err, err::kInternalArgument, kLineMsgAdd);
  return ElemListAddString(message->elements, tag, text, err);
}

int MsgAddList(BinMessage* message, std::uint16_t tag, const BinElementList* list,
               ErrorRecord* err) {
  if (message == nullptr) return Fail(err, err::kInternalArgument, kLineMsgAdd);
  return ElemListAddList(message->elements, tag, list, err);
}

std::uint32_t MsgGetElemCount(const BinMessage* message) {
  return message == nullptr ? 0 : PtrArrayGetCount(message->elements);
}

int MsgGetElemAt(const BinMessage* message, const BinElement** out, std::uint32_t index,
                 ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (message == nullptr || out == nullptr) return Fail(err, err::kInternalArgument, kLineMsgGetAt);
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
  if (message == nullptr) return Fail(err, err::kInternalArgument, kLineMsgSerialize);
  const std::uint64_t needed = MessageWireSize(message);
  const Room room = CheckRoom(destination, size, needed, err);
  if (room != Room::kWrite) return room == Room::kAnswered ? 1 : 0;
  if (needed == kMessageHeaderSize) return Fail(err, err::kMessageSerialize, kLineMsgNoElements);
  WriteMessage(message, destination, static_cast<std::uint32_t>(needed));
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int MsgToBuffer(const BinMessage* message, ByteBuffer** buffer, ErrorRecord* err) {
  if (message == nullptr || buffer == nullptr) {
    return Fail(err, err::kInternalArgument, kLineToBuffer);
  }
  std::uint32_t size = 0;
  if (!MsgSerialize(message, nullptr, &size, err)) return 0;
  if (size == kMessageHeaderSize) return Fail(err, err::kMessageSerialize, kLineMsgNoElements);
  auto* data = static_cast<std::uint8_t*>(TrackedAlloc(size, err));
  if (data == nullptr) return 0;
  if (!MsgSerialize(message, data, &size, err) || !BufferSet(buffer, data, size, size, err)) {
    TrackedFree(data);
    return 0;
  }
  return 1;
}

int MessageChecksum(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t* checksum) {
  if (checksum != nullptr) *checksum = 0;
  if (bytes == nullptr || checksum == nullptr || count <= kMessageHeaderSize) return 0;
  std::uint32_t sum1 = 0xFF;
  std::uint32_t sum2 = 0xFF;
  // The first block holds the checksum field itself, which counts as zero.
  std::uint8_t first[kChecksumBlock];
  const std::uint32_t first_count = count < kChecksumBlock ? count : kChecksumBlock;
  std::memcpy(first, bytes, first_count);
  first[6] = 0;
  first[7] = 0;
  ChecksumBlock(first, first_count, sum1, sum2);
  std::uint32_t offset = first_count;
#if defined(__SSE2__)
  for (; count - offset >= 32; offset += kChecksumBlock) {
    ChecksumFullBlockWide(bytes + offset, sum1, sum2);
  }
#endif
  for (; count - offset >= kChecksumBlock; offset += kChecksumBlock) {
    ChecksumFullBlock(bytes + offset, sum1, sum2);
  }
  if (offset < count) ChecksumBlock(bytes + offset, count - offset, sum1, sum2);
  FoldSums(sum1, sum2);
  *checksum = static_cast<std::uint16_t>(((sum2 << 8) | sum1) & 0xFFFF);
  return 1;
}

int MessageCheck(const std::uint8_t* bytes, std::uint32_t count, BinRange* body, ErrorRecord* err) {
  if (body != nullptr) *body = BinRange{nullptr, 0};
  if (bytes == nullptr) return Fail(err, err::kInternalArgument, kLineCheckArgument);
  if (count < kMessageHeaderSize) return Fail(err, err::kDataSize, kLineCheckShort, count);
  const std::uint32_t length = LoadU32BE(bytes);
  if (length != count) return Fail(err, err::kDataSize, kLineCheckLength, length);
  const std::uint16_t version = LoadU16BE(bytes + 4);
  if (version != 0) return Fail(err, err::kDataVersion, kLineCheckVersion, version);
  std::uint16_t checksum = 0;
  if (!MessageChecksum(bytes, count, &checksum) || checksum != LoadU16BE(bytes + 6)) {
    return Fail(err, err::kDataCorrupt, kLineCheckChecksum);
  }
  if (body != nullptr) *body = BinRange{bytes + kMessageHeaderSize, count - kMessageHeaderSize};
  return 1;
}

int MsgParse(BinMessage** out, const std::uint8_t* bytes, std::uint32_t count, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr) {
    return Fail(err, err::kInternalArgument, kLineMsgParseArgument);
  }
  if (count < 4) return Fail(err, err::kDataSize, kLineMsgParseShort, count);
  const std::uint32_t length = LoadU32BE(bytes);
  if (length > count || length < kMessageHeaderSize) {
    return Fail(err, err::kDataSize, kLineMsgParseLength, length);
  }
  const std::uint16_t version = LoadU16BE(bytes + 4);
  if (version != 0) return Fail(err, err::kDataVersion, kLineMsgParseVersion, version);
  std::uint16_t checksum = 0;
  if (!MessageChecksum(bytes, length, &checksum) || checksum != LoadU16BE(bytes + 6)) {
    return Fail(err, err::kDataCorrupt, kLineMsgParseChecksum);
  }
  BinMessage* message = nullptr;
  if (!MessageCreateEmpty(&message, err)) return 0;
  if (!ParseElementsInto(message->elements, bytes + kMessageHeaderSize, length - kMessageHeaderSize,
                         err)) {
    MsgFree(&message);
    return 0;
  }
  *out = message;
  return 1;
}

BinMessage* MessageClone(const BinMessage* message, ErrorRecord* err) {
  if (message == nullptr) {
    Fail(err, err::kInternalArgument, kLineMsgClone);
    return nullptr;
  }
  BinMessage* copy = nullptr;
  if (!MessageCreateEmpty(&copy, err)) return nullptr;
  copy->version = message->version;
  copy->reserved = message->reserved;
  const BinElementList* source = message->elements;
  if (source->count != 0 && !PtrArrayReserve(copy->elements, source->count, err)) {
    MsgFree(&copy);
    return nullptr;
  }
  // The source is in tag order already: appending copies keeps it.
  for (std::uint32_t i = 0; i < source->count; ++i) {
    if (!PtrArrayAppend(copy->elements, source->items[i], nullptr, err)) {
      MsgFree(&copy);
      return nullptr;
    }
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

// Message lists.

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
  if (list == nullptr) return Fail(err, err::kInternalArgument, kLineMsgListSerialize);
  std::uint64_t needed = 0;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    needed += MessageWireSize(static_cast<const BinMessage*>(list->items[i]));
  }
  const Room room = CheckRoom(destination, size, needed, err);
  if (room != Room::kWrite) return room == Room::kAnswered ? 1 : 0;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const auto* message = static_cast<const BinMessage*>(list->items[i]);
    if (message->elements->count == 0) {
      return Fail(err, err::kMessageSerialize, kLineMsgNoElements, i);
    }
  }
  std::uint8_t* out = destination;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const auto* message = static_cast<const BinMessage*>(list->items[i]);
    out = WriteMessage(message, out, static_cast<std::uint32_t>(MessageWireSize(message)));
  }
  *size = static_cast<std::uint32_t>(needed);
  return 1;
}

int MsgListParse(BinMessageList** out, const std::uint8_t* bytes, std::uint32_t count,
                 ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || bytes == nullptr || count == 0) {
    return Fail(err, err::kInternalArgument, kLineMsgListParse);
  }
  BinMessageList* list = nullptr;
  if (!MsgListCreate(&list, err)) return 0;
  std::uint32_t offset = 0;
  int ok = 1;
  while (ok && offset < count) {
    const std::uint32_t left = count - offset;
    if (left < 4) {
      ok = Fail(err, err::kDataCorrupt, kLineMsgListLeftover, left);
      break;
    }
    const std::uint32_t length = LoadU32BE(bytes + offset);
    if (length > left) {
      ok = Fail(err, err::kDataCorrupt, kLineMsgListOverrun, length);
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
