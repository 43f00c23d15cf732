// Element lists of the binary message model (unit 25): PtrArrays of elements that keep them in
// ascending tag order, equal tags in the order they were added or read. Serialisers follow the
// size-query convention of bin_element.h; none of these functions clears the error record.
#pragma once

#include <cstdint>

#include "services/message/bin_element.h"

struct ErrorRecord;

// A new list that stores deep copies and keeps tag order (ElemCloneItem, ElemFreeItem and
// CompareFirstU32 of bin_element.h). A caller may make its own list with PtrArrayCreate,
// leaving out the copy callback (the list adopts what it is given) or the compare callback
// (insertion order); it must set ElemFreeItem.
int ElemListCreate(BinElementList** out, ErrorRecord* err);
// Frees the elements and the list; nulls *list.
int ElemListFree(BinElementList** list, ErrorRecord* err);
// Sorted insert with a compare callback, else append; through the copy callback when there is
// one, else the list takes `element` over (on failure the caller keeps it). A list that
// neither copies nor adopts is 0x72000003.
int ElemListAdd(BinElementList* list, BinElement* element, ErrorRecord* err);
// Adds an element made for the purpose: a list that copies with ElemCloneItem, or adopts, takes
// `element` itself; any other copying list gets its copy. The element is gone either way.
int ElemListTake(BinElementList* list, BinElement* element, ErrorRecord* err);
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
// Parses the value of a type-5 element into a new tag-ordered list; other types 0x72000003.
int ElemListFromElem(const BinElement* element, BinElementList** out, ErrorRecord* err);
