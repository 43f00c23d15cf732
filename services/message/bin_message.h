// Messages of the binary message model (unit 25): a header (message_check.h) followed by
// elements back to back, kept in ascending tag order, equal tags in the order they were added
// or read. Serialisers follow the size-query convention of bin_element.h; none of these
// functions clears the error record. Out pointers are set to null first and stay null on
// failure; parsers free whatever they built when they fail.
#pragma once

#include <cstdint>

#include "services/message/bin_element.h"

struct ByteBuffer;
struct ErrorRecord;
struct PtrArray;

// What MsgGetType answers for a message without a tag-1 element.
inline constexpr std::uint32_t kMessageTypeMissing = 0x4013;

struct BinMessage {
  std::uint16_t version;   // always 0
  std::uint32_t reserved;  // always 0
  BinElementList* elements;
};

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
// One message into a new BinMessage, read over its length field (bytes behind it are not
// looked at). Errors as MessageCheck, plus those of the elements.
int MsgParse(BinMessage** out, const std::uint8_t* bytes, std::uint32_t count, ErrorRecord* err);
BinMessage* MessageClone(const BinMessage* message, ErrorRecord* err);
// Frees the elements and the message; nulls *message; null is ignored.
void MsgFree(BinMessage** message);
// The message list's callbacks.
void* MessageCloneItem(void* message, ErrorRecord* err);
int MsgFreeItem(void** slot, ErrorRecord* err, PtrArray* array);

// For the serialiser of message lists: the wire size of the message, and the message with its
// checksum written at `out` (room checked, `total` its wire size, elements present); returns
// the byte behind it.
std::uint64_t MessageWireSize(const BinMessage* message);
std::uint8_t* MessageWrite(const BinMessage* message, std::uint8_t* out, std::uint32_t total);
