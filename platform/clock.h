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

// Test seams: production code never calls these.
namespace plat::testing {

// Makes GetSystemTimeUtc return `time` until called with null.
void PinSystemTime(const SystemTime* time);

// Scope guard for PinSystemTime.
class SystemTimeScope {
 public:
  explicit SystemTimeScope(const SystemTime& time) { PinSystemTime(&time); }
  ~SystemTimeScope() { PinSystemTime(nullptr); }
  SystemTimeScope(const SystemTimeScope&) = delete;
  SystemTimeScope& operator=(const SystemTimeScope&) = delete;
};

// Makes Sleep call `hook` with the milliseconds asked for instead of sleeping; null
// restores real sleeps.
using SleepHook = void (*)(std::uint32_t milliseconds);
void SetSleepHook(SleepHook hook);

// Scope guard for SetSleepHook.
class SleepHookScope {
 public:
  explicit SleepHookScope(SleepHook hook) { SetSleepHook(hook); }
  ~SleepHookScope() { SetSleepHook(nullptr); }
  SleepHookScope(const SleepHookScope&) = delete;
  SleepHookScope& operator=(const SleepHookScope&) = delete;
};

}  // namespace plat::testing
