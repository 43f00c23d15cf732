// Shared blocks of elements (unit 25): the elements of a received or copied list, with their
// values, in one tracked block instead of one or two blocks each. Every element in it stays an
// element like any other (ElemFree frees it alone; a value set on an empty one later gets a
// block of its own), and the block goes with the last of its elements (bin_element.h).
//
// None of these functions clears the error record.
#pragma once

#include <cstdint>

#include "services/message/bin_element.h"

struct ChecksumParts;
struct ErrorRecord;

// What a check of a range of wire elements found.
struct ElemScan {
  std::uint32_t elements;    // well-formed elements before the first fault
  std::uint64_t value_room;  // bytes their values take in a shared block
  std::uint32_t first_tag;
  bool in_order;    // no tag below the one before it
  bool descending;  // no tag above the one before it
  bool faulty;      // `fault` holds the first fault
  ElemFault fault;
};

// Checks the elements of the range in wire order, as ElemParse checks one, until the first
// fault: leftover bytes too few for a length field and an element running past the range are
// 0x70000004 as well. With `checksum`, every byte of the range (found at `offset` in its
// message) is also added to it, a piece at a time just ahead of the check, whatever it finds.
void ElemScanRange(const std::uint8_t* bytes, std::uint32_t count, ChecksumParts* checksum,
                   std::uint32_t offset, ElemScan* scan);
// 0 with the scan's fault in the record, or 1 when it found none.
int ElemScanReport(const ElemScan* scan, ErrorRecord* err);
// Places the elements of a range that scanned without fault into `list` as ElemListPlace
// would place them one by one (in tag order with equal tags in wire order, or at the end
// without a compare callback), the list taking them over: one sort, or none for a range in
// order, never an insertion each. On failure the list holds what it held.
int ElemListFill(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                 const ElemScan* scan, ErrorRecord* err);
// ElemScanRange, ElemScanReport and ElemListFill: every element of the range into `list`. A
// null list or bytes is 0x72000003.
int ElemListParseInto(BinElementList* list, const std::uint8_t* bytes, std::uint32_t count,
                      ErrorRecord* err);
// Deep copies of the source's elements, in its order, appended to `list` (which takes them
// over). On failure the list holds what it held.
int ElemListCopyInto(BinElementList* list, const BinElementList* source, ErrorRecord* err);
