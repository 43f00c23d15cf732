// Elements of the binary message model (unit 25): the tagged values that messages and element
// lists hold, with their setters, getters, serialiser and parser.
//
// Wire form, all integers big-endian: {u32 length including this 7-byte header, u16 tag, u8
// type, value}.
//
// Serialisers follow the size-query convention: *size 0 asks for the size (nothing is written,
// the bytes needed are stored); otherwise *size is the room, too little is 0x72000040, and on
// success the bytes written are stored. A null destination with a non-zero size, or a null
// size, is 0x72000003.
//
// None of these functions clears the error record. Out pointers are set to null first and stay
// null on failure; parsers free whatever they built when they fail.
#pragma once

#include <cstdint>
#include <cstring>

#include "services/core/big_endian.h"
#include "services/core/error_codes.h"
#include "services/core/short_copy.h"

struct ErrorRecord;
struct PtrArray;

// Element types.
inline constexpr std::uint32_t kElemU32 = 0;
inline constexpr std::uint32_t kElemString = 2;
inline constexpr std::uint32_t kElemList = 5;
inline constexpr std::uint32_t kElemNone = 9;  // what ElemType answers for no element
inline constexpr std::uint32_t kElemEmpty = 10;
inline constexpr std::uint32_t kElemBlob = 11;
inline constexpr std::uint32_t kElemU64 = 12;

inline constexpr std::uint32_t kElemHeaderSize = 7;

struct BinElement {
  std::uint32_t tag;        // 16-bit tag
  std::uint32_t type;       // kElemEmpty until a value is set
  std::uint32_t length;     // value length in bytes
  std::uint32_t placement;  // where the element and its value live: see below
  union {
    std::uint32_t number;  // type 0
    void* bytes;           // every other type: an owned copy; type 2 with its NUL; type 12
                           // two u32 words, low word first
  } value;
};

// An element is a tracked block of its own (placement 0, or kElemValueInside when its value
// follows it in that block), or one of the elements of a shared block (element_block.h): then
// placement is its distance from the block's start, plus kElemValueInside when its value lies
// in the shared block too. A value set later always has a block of its own. ElemFree frees
// what the element owns; a shared block goes with the last of its elements.
inline constexpr std::uint32_t kElemValueInside = 1;

// The head of a shared block: how many of its elements are still alive.
struct ElemSharedBlock {
  std::uint32_t live;
  std::uint32_t unused;
};

// A PtrArray of BinElement pointers (element_list.h), in tag order when it has the tag-order
// callback.
using BinElementList = PtrArray;

int ElemCreate(BinElement** out, std::uint16_t tag, ErrorRecord* err);
// Setters require an element of type kElemEmpty (else 0x7200005D: the value is set once).
// The byte setters copy the bytes and refuse a null pointer or a count of 0 (0x72000003).
int ElemSetU32(BinElement* element, std::uint32_t number, ErrorRecord* err);
// Stores a copy with its NUL. A null text leaves the element empty and succeeds.
int ElemSetString(BinElement* element, const char* text, ErrorRecord* err);
int ElemSetList(BinElement* element, const void* bytes, std::uint32_t count, ErrorRecord* err);
int ElemSetBlob(BinElement* element, const void* bytes, std::uint32_t count, ErrorRecord* err);
// Raw bytes under a type of the caller's. The types with a value form of their own (0, 2, 10,
// 12) and types that do not fit the wire's type byte are refused with 0x72000003.
int ElemSetTyped(BinElement* element, std::uint32_t type, const void* bytes, std::uint32_t count,
                 ErrorRecord* err);
// words[0] is the low word, words[1] the high word.
int ElemSetU64(BinElement* element, const std::uint32_t* words, ErrorRecord* err);
// Serialises `list` into the value of a type-5 element; an empty list is 0x72000003.
int ElemSetListFromElems(BinElement* element, const BinElementList* list, ErrorRecord* err);
int ElemCreateBlob(BinElement** out, std::uint16_t tag, const void* bytes, std::uint32_t count,
                   ErrorRecord* err);
int ElemCreateList(BinElement** out, std::uint16_t tag, const BinElementList* list,
                   ErrorRecord* err);

// Getters, null-safe: a null element, or one of another type, gives 0 or null.
std::uint32_t ElemType(const BinElement* element);  // kElemNone for null
std::uint32_t ElemGetTag(const BinElement* element);
std::uint32_t ElemGetLength(const BinElement* element);
std::uint32_t ElemGetU32(const BinElement* element);
const char* ElemGetString(const BinElement* element);
const std::uint8_t* ElemGetBlob(const BinElement* element);
const std::uint8_t* ElemGetListBytes(const BinElement* element);
const std::uint32_t* ElemGetU64(const BinElement* element);  // {low, high}
// The value of a type without a getter of its own; null for types 0, 2, 5, 10, 11, 12.
const std::uint8_t* ElemGetRaw(const BinElement* element);

// The element's wire form, size-query convention.
int ElemSerialize(const BinElement* element, std::uint8_t* destination, std::uint32_t* size,
                  ErrorRecord* err);
// One element from the first `available` bytes: fewer than 4 bytes is 0x72000003, a length
// above `available` 0x72000040, a length below 7 or a value that does not fit its type
// 0x70000004; an empty value of type 5, 11 or an unknown type is 0x72000003. Type 10 skips its
// value bytes; type 2 keeps the text up to its first NUL.
int ElemParse(BinElement** out, const std::uint8_t* bytes, std::uint32_t available,
              ErrorRecord* err);
// A deep copy, or null with an error.
BinElement* ElemClone(const BinElement* element, ErrorRecord* err);
// Frees the value and the element and nulls *element; null is ignored.
void ElemFree(BinElement** element);

// An element as the item of a PtrArray: deep copy, free, and tag order.
void* ElemCloneItem(void* element, ErrorRecord* err);
int ElemFreeItem(void** slot, ErrorRecord* err, PtrArray* array);
// Orders two records by their first u32 (the tag of an element).
std::int32_t CompareFirstU32(const void* a, const void* b);

// A new element whose value, `count` bytes copied from `bytes` (none for 0), follows it in
// the same block: one allocation where ElemCreate and a setter make two. Types 0 and 12 keep
// their forms: a type-0 element takes the number from `bytes` (4 bytes, machine order), a
// type-12 element two words. Null with an error on failure.
BinElement* ElemMake(std::uint16_t tag, std::uint32_t type, const void* bytes, std::uint32_t count,
                     ErrorRecord* err);

// The wire form of elements back to back, for the lists and messages built on them.
//
// The size-query convention for `needed` bytes: kWrite when the room holds them, kAnswered
// when *size was 0 and now holds `needed`, kFailed with the error set.
enum class SizeQuery { kWrite, kAnswered, kFailed };
SizeQuery SizeQueryCheck(const std::uint8_t* destination, std::uint32_t* size, std::uint64_t needed,
                         ErrorRecord* err);
// The wire size of the list's elements back to back.
std::uint64_t ElemListWireSize(const BinElementList* list);
// Writes them at `out`, whose room the caller checked; returns the byte behind them.
std::uint8_t* ElemListWrite(const BinElementList* list, std::uint8_t* out);
// Places `element`, already the list's own, in tag order (equal tags after those present), or
// at the end without a compare callback. On failure the list is unchanged and the caller keeps
// the element.
int ElemListPlace(BinElementList* list, BinElement* element, ErrorRecord* err);
// Frees the elements in `count` slots as ElemFree does and nulls the slots (null ones are
// skipped), settling the elements of a shared block together.
void ElemFreeSlots(void** slots, std::uint32_t count);

// --- Inline for the loops of the parsers and writers over many elements.

// Where ElemParse reports the faults of an element's form (unit 25).
inline constexpr std::uint16_t kElemLineParseShort = 189;
inline constexpr std::uint16_t kElemLineParseU32 = 201;
inline constexpr std::uint16_t kElemLineParseString = 207;
inline constexpr std::uint16_t kElemLineParseU64 = 216;
inline constexpr std::uint16_t kElemLineParseEmptyValue = 228;

// The checks ElemParse makes of one element whose `length` (its length field) lies within
// the bytes: a length below 7 or a value that does not fit the type. 1 when it passes, else 0
// with the error's code, sub-code and line (unit 25) in *fault.
struct ElemFault {
  std::uint32_t code;
  std::uint32_t sub_code;
  std::uint16_t line;
};
inline int ElemCheckWire(const std::uint8_t* element, std::uint32_t length, ElemFault* fault) {
  const auto fail = [fault](std::uint32_t code, std::uint16_t line, std::uint32_t sub_code) {
    *fault = ElemFault{code, sub_code, line};
    return 0;
  };
  if (length < kElemHeaderSize) return fail(err::kDataCorrupt, kElemLineParseShort, length);
  const std::uint32_t type = element[6];
  const std::uint32_t value_length = length - kElemHeaderSize;
  switch (type) {
    case kElemU32:
      return value_length == 4 ? 1 : fail(err::kDataCorrupt, kElemLineParseU32, value_length);
    case kElemString:
      return value_length != 0 && element[length - 1] == 0
                 ? 1
                 : fail(err::kDataCorrupt, kElemLineParseString, value_length);
    case kElemU64:
      return value_length == 8 ? 1 : fail(err::kDataCorrupt, kElemLineParseU64, value_length);
    case kElemEmpty:
      return 1;  // a value not set yet; whatever bytes it carries are skipped
    default:
      return value_length != 0 ? 1 : fail(err::kInternalArgument, kElemLineParseEmptyValue, type);
  }
}

// The length of a text up to its first NUL, with that NUL, in `count` bytes that end with one:
// eight bytes at a time, which short texts make cheaper than a call.
inline std::uint32_t ElemTextStored(const std::uint8_t* text, std::uint32_t count) {
  std::uint32_t at = 0;
  for (; at + 8 <= count; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + at, 8);
    if (((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0) break;
  }
  while (text[at] != 0) ++at;
  return at + 1;
}

// For a checked element: the byte count of the value as an element stores it (a text up to its
// first NUL, with it), and for types 0 and 12 the number in words[0] (low) and words[1].
inline std::uint32_t ElemWireValue(const std::uint8_t* element, std::uint32_t length,
                                   std::uint32_t words[2]) {
  const std::uint8_t* value = element + kElemHeaderSize;
  const std::uint32_t value_length = length - kElemHeaderSize;
  switch (element[6]) {
    case kElemU32:
      words[0] = LoadU32BE(value);
      return 4;
    case kElemString:
      return ElemTextStored(value, value_length);
    case kElemU64:
      words[0] = LoadU32BE(value + 4);
      words[1] = LoadU32BE(value);
      return 8;
    case kElemEmpty:
      return 0;
    default:
      return value_length;
  }
}

// Values longer than 64 bytes are copied by memcpy.
inline void ElemCopyValue(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length) {
  ShortCopy<64>(to, from, length);
}

// Writes the checked wire form of an element record at `out`, returning the byte behind it.
inline std::uint8_t* ElemWrite(const BinElement* element, std::uint8_t* out) {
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
      ElemCopyValue(out, static_cast<const std::uint8_t*>(element->value.bytes), element->length);
      break;
  }
  return out + element->length;
}
