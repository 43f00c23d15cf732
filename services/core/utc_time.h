// The current UTC time as fields and as text.
#pragma once

#include <cstdint>

struct ErrorRecord;

struct UtcTimeFields {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t day;
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint16_t milliseconds;
};

// The current UTC time from the system clock; always 1 (a null pointer is ignored).
int NowUtcFields(UtcTimeFields* out);

// A new string with the current UTC time, "2018-02-15T06:39:42.007Z", or a copy of
// "Time Not Available" when the text cannot be built. 0 with *out null for a null out
// pointer (0x70000001, unit 0x2001, line 57) or when not even the fallback text can be
// allocated (the allocator's error). A success leaves the record as it was.
int TimeFormatUtcNow(char** out, ErrorRecord* err);
