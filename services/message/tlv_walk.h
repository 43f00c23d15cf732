// Reading received message bytes in place (unit 185): walkers that hand each element to a
// callback as a view into the caller's bytes, and readers that check and take a view's value.
// Nothing is copied except by the Dup readers, and nothing a walk allocates outlives it.
#pragma once

#include <cstdint>

struct ErrorRecord;

// One element inside the caller's bytes.
struct BinElementView {
  std::uint32_t tag;
  std::uint32_t type;
  std::uint32_t value_length;
  const std::uint8_t* value;     // the first value byte
  std::uint32_t element_length;  // header included
  const std::uint8_t* element;   // the element's first byte
};

// Returns 1 to go on, 0 to fail the walk. Setting *stop (0 on each call) with result 1 ends
// the walk at once with result 1.
using TlvWalkFn = int (*)(void* context, const BinElementView* view, std::uint32_t* stop,
                          ErrorRecord* err);

// Each element of the range in position order. An element is checked when the walk reaches it
// (at least 7 bytes and within the range, else 0x70000004 with its length as sub-code;
// leftover bytes too few for a length field, 0x70000004 with their count), so callbacks may
// have run for earlier elements.
int TlvWalk(const std::uint8_t* bytes, std::uint32_t count, void* context, TlvWalkFn callback,
            ErrorRecord* err);
// The same elements in ascending tag order, equal tags in position order. Every element is
// checked before the first callback runs. Elements out of tag order are visited through a
// temporary index; without memory for it, by one scan per distinct tag (same order, slower).
int TlvWalkByTag(const std::uint8_t* bytes, std::uint32_t count, void* context, TlvWalkFn callback,
                 ErrorRecord* err);
// TlvWalk over the value of a type-5 element; another type is 0x70000004.
int TlvWalkList(const BinElementView* view, void* context, TlvWalkFn callback, ErrorRecord* err);
// MessageCheck over one serialised message, then TlvWalk over its elements.
int TlvWalkMessage(const std::uint8_t* bytes, std::uint32_t count, void* context,
                   TlvWalkFn callback, ErrorRecord* err);

// Readers: a view of the wrong type or value length is 0x70000004 (sub-code: the type when
// the type is wrong, else the value length); null arguments are 0x72000003. Out values are
// cleared first.

// Type 0 with exactly 4 value bytes.
int TlvGetU32(const BinElementView* view, std::uint32_t* out, ErrorRecord* err);
// Type 2, not empty, last value byte NUL.
int TlvCheckString(const BinElementView* view, ErrorRecord* err);
// The checked text with its NUL when its value fits in `capacity` bytes.
int TlvCopyString(const BinElementView* view, char* destination, std::uint32_t capacity,
                  ErrorRecord* err);
// The checked text in a new tracked-heap block; *out must be null on entry.
int TlvDupString(const BinElementView* view, char** out, ErrorRecord* err);
// Type 11, not empty.
int TlvCheckBlob(const BinElementView* view, ErrorRecord* err);
// The checked blob inside the caller's bytes.
int TlvBlobRef(const BinElementView* view, const std::uint8_t** out, std::uint32_t* count,
               ErrorRecord* err);
// The checked blob in a new tracked-heap block; *out must be null on entry.
int TlvDupBlob(const BinElementView* view, std::uint8_t** out, std::uint32_t* count,
               ErrorRecord* err);
