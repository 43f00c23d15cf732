// The binary message model (unit 25): elements, element lists, messages and message lists of
// the server protocol, with their builders, serialisers and parsers.
//
// Wire form, all integers big-endian: a message is a 12-byte header {u32 total length, u16
// version 0, u16 checksum, u32 reserved 0} followed by elements back to back; an element is
// {u32 length including this 7-byte header, u16 tag, u8 type, value}. The elements of a message
// are kept in ascending tag order, equal tags in the order they were added or read.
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

struct ByteBuffer;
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
inline constexpr std::uint32_t kMessageHeaderSize = 12;
// What MsgGetType answers for a message without a tag-1 element.
inline constexpr std::uint32_t kMessageTypeMissing = 0x4013;

struct BinElement {
  std::uint32_t tag;     // 16-bit tag
  std::uint32_t type;    // kElemEmpty until a value is set
  std::uint32_t length;  // value length in bytes
  union {
    std::uint32_t number;  // type 0
    void* bytes;           // every other type: an owned copy; type 2 with its NUL; type 12
                           // two u32 words, low word first
  } value;
};

// A PtrArray of BinElement pointers (see ElemListCreate for the callbacks).
using BinElementList = PtrArray;
// A PtrArray of BinMessage pointers with MessageCloneItem / MsgFreeItem.
using BinMessageList = PtrArray;

struct BinMessage {
  std::uint16_t version;   // always 0
  std::uint32_t reserved;  // always 0
  BinElementList* elements;
};

// A range of bytes that belongs to someone else.
struct BinRange {
  const std::uint8_t* bytes;
  std::uint32_t count;
};

// Elements.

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
// Parses the value of a type-5 element into a new tag-ordered list; other types 0x72000003.
int ElemListFromElem(const BinElement* element, BinElementList** out, ErrorRecord* err);

// Element lists.

// The callbacks of the lists made here: deep copy, free, tag order.
void* ElemCloneItem(void* element, ErrorRecord* err);
int ElemFreeItem(void** slot, ErrorRecord* err, PtrArray* array);
// Orders two records by their first u32 (the tag of an element).
std::int32_t CompareFirstU32(const void* a, const void* b);

// A new list that stores deep copies and keeps tag order. A caller may make its own list with
// PtrArrayCreate, leaving out the copy callback (the list adopts what it is given) or the
// compare callback (insertion order); it must set ElemFreeItem.
int ElemListCreate(BinElementList** out, ErrorRecord* err);
// Frees the elements and the list; nulls *list.
int ElemListFree(BinElementList** list, ErrorRecord* err);
// Sorted insert with a compare callback, else append; through the copy callback when there is
// one, else the list takes `element` over (on failure the caller keeps it). A list that
// neither copies nor adopts is 0x72000003.
int ElemListAdd(BinElementList* list, BinElement* element, ErrorRecord* err);
int ElemListAddU32(BinElementList* list, std::uint16_t tag, std::uint32_t number, ErrorRecord* err);
int ElemListAddString(BinElementList* list, std::uint16_t tag, const char* text, ErrorRecord* err);
int ElemListAddList(BinElementList* list, std::uint16_t tag, const BinElementList* nested,
                    ErrorRecord* err);
int ElemListAddBlob(BinElementList* list, std::uint16_t tag, const void* bytes, std::uint32_t count,
                    ErrorRecord* err);
// Every element of the range into a new tag-ordered list (equal tags in wire order). A count
// of 0 is 0x72000003; an element running past the range or leftover bytes 0x70000004.
int ElemListParse(BinElementList** out, const std::uint8_t* bytes, std::uint32_t count,
                  ErrorRecord* err);
// The elements back to back in list order, size-query convention.
int ElemListSerialize(const BinElementList* list, std::uint8_t* destination, std::uint32_t* size,
                      ErrorRecord* err);

// Messages.

// A new message holding the version element (tag 173) and tag 202 = 6.
int MsgCreate(BinMessage** out, ErrorRecord* err);
int MessageCreateEmpty(BinMessage** out, ErrorRecord* err);
// Add in tag order; the message stores a copy.
int MessageAddElem(BinMessage* message, const BinElement* element, ErrorRecord* err);
int MsgAddU32(BinMessage* message, std::uint16_t tag, std::uint32_t number, ErrorRecord* err);
int MsgAddString(BinMessage* message, std::uint16_t tag, const char* text, ErrorRecord* err);
int MsgAddList(BinMessage* message, std::uint16_t tag, const BinElementList* list,
               ErrorRecord* err);
std::uint32_t MsgGetElemCount(const BinMessage* message);  // 0 for null
// The element stays owned by the message; an index at or past the count is 0x70000014.
int MsgGetElemAt(const BinMessage* message, const BinElement** out, std::uint32_t index,
                 ErrorRecord* err);
// The value of the first tag-1 element; kMessageTypeMissing without one (or for null), 0 when
// that element is not of type 0.
std::uint32_t MsgGetType(const BinMessage* message);
// Header and elements, size-query convention. A message without elements has no checksum and
// cannot be written (0x72000042).
int MsgSerialize(const BinMessage* message, std::uint8_t* destination, std::uint32_t* size,
                 ErrorRecord* err);
// Serialises into a new block of exactly the message's size and hands it to *buffer
// (BufferSet), which owns it from then on.
int MsgToBuffer(const BinMessage* message, ByteBuffer** buffer, ErrorRecord* err);

// The checksum of `count` message bytes, bytes 6 and 7 taken as zero; byte 6 receives the high
// byte. 0 when there is none (fewer than 13 bytes or no bytes).
int MessageChecksum(const std::uint8_t* bytes, std::uint32_t count, std::uint16_t* checksum);
// Checks one serialised message: fewer than 12 bytes or a length field other than `count` is
// 0x70000006, a version other than 0 0x7000002F, a missing or wrong checksum 0x70000004.
// *body (when given) receives the elements' range.
int MessageCheck(const std::uint8_t* bytes, std::uint32_t count, BinRange* body, ErrorRecord* err);
// One message into a new BinMessage, read over its length field (bytes behind it are not
// looked at). Errors as MessageCheck, plus those of the elements.
int MsgParse(BinMessage** out, const std::uint8_t* bytes, std::uint32_t count, ErrorRecord* err);
BinMessage* MessageClone(const BinMessage* message, ErrorRecord* err);
// Frees the elements and the message; nulls *message; null is ignored.
void MsgFree(BinMessage** message);
// The message list's callbacks.
void* MessageCloneItem(void* message, ErrorRecord* err);
int MsgFreeItem(void** slot, ErrorRecord* err, PtrArray* array);

// Message lists: messages are appended with PtrArrayAppend (a deep copy is stored).

int MsgListCreate(BinMessageList** out, ErrorRecord* err);
int MsgListFree(BinMessageList** list, ErrorRecord* err);
std::uint32_t MsgListGetCount(const BinMessageList* list);  // 0 for null
// Every message in list order, size-query convention.
int MsgListSerialize(const BinMessageList* list, std::uint8_t* destination, std::uint32_t* size,
                     ErrorRecord* err);
// Concatenated messages into a new list; a message whose length field is unreadable or runs
// past the buffer is 0x70000004. A null buffer or a count of 0 is 0x72000003.
int MsgListParse(BinMessageList** out, const std::uint8_t* bytes, std::uint32_t count,
                 ErrorRecord* err);
