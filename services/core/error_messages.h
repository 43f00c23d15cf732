// The message registry: constant tables of the texts of error codes, one descriptor per code
// range. ErrMessageText (error_record.h) looks codes up here.
#pragma once

#include <cstddef>
#include <cstdint>

struct ErrMessageEntry {
  std::uint64_t code;
  const char* text;
};

// Entries in ascending code order; a code of the range without an entry has no text.
struct ErrMessageRange {
  std::uint32_t kind;  // kErrKind*
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t count;
  const ErrMessageEntry* entries;
};

inline constexpr std::uint32_t kErrKindMarshal = 0;
inline constexpr std::uint32_t kErrKindLibrary = 1;
inline constexpr std::uint32_t kErrKindServer = 2;

inline constexpr std::size_t kErrMessageRangeCount = 6;
extern const ErrMessageRange kErrMessageRanges[kErrMessageRangeCount];

extern const char kErrTextSuccess[];
extern const char kErrTextUnknown[];
extern const char kErrTextInternal[];
extern const char kErrTextBackOffice[];
