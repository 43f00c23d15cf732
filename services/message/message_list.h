// Message lists of the binary message model (unit 25): messages written back to back, each
// with its own header and checksum. Messages are appended with PtrArrayAppend (a deep copy is
// stored). The serialiser follows the size-query convention of bin_element.h; none of these
// functions clears the error record.
#pragma once

#include <cstdint>

struct ErrorRecord;
struct PtrArray;

// A PtrArray of BinMessage pointers with MessageCloneItem / MsgFreeItem.
using BinMessageList = PtrArray;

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
