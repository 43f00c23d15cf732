// The system clock in UTC, the stand-in for GetSystemTime, and Sleep.
#pragma once

#include <cstdint>

namespace plat {

struct SystemTime {
  std::uint16_t year;
  std::uint16_t month;        // 1-12
  std::uint16_t day_of_week;  // 0 = Sunday
  std::uint16_t day;          // 1-31
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint16_t milliseconds;
};

// The current UTC time; all fields 0 should the clock be unreadable.
void GetSystemTimeUtc(SystemTime* out);

// Suspends the calling thread for at least `milliseconds`.
void Sleep(std::uint32_t milliseconds);

}  // namespace plat
