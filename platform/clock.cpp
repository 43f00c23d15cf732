#include "platform/clock.h"

#include <errno.h>
#include <time.h>

#include <optional>

namespace plat {
namespace {

std::optional<SystemTime> pinned_time;
testing::SleepHook sleep_hook = nullptr;

}  // namespace

void GetSystemTimeUtc(SystemTime* out) {
  if (pinned_time) {
    *out = *pinned_time;
    return;
  }
  *out = SystemTime{};
  timespec now{};
  tm fields{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || gmtime_r(&now.tv_sec, &fields) == nullptr) {
    return;
  }
  out->year = static_cast<std::uint16_t>(fields.tm_year + 1900);
  out->month = static_cast<std::uint16_t>(fields.tm_mon + 1);
  out->day_of_week = static_cast<std::uint16_t>(fields.tm_wday);
  out->day = static_cast<std::uint16_t>(fields.tm_mday);
  out->hour = static_cast<std::uint16_t>(fields.tm_hour);
  out->minute = static_cast<std::uint16_t>(fields.tm_min);
  out->second = static_cast<std::uint16_t>(fields.tm_sec);
  out->milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
}

void Sleep(std::uint32_t milliseconds) {
  if (sleep_hook != nullptr) {
    sleep_hook(milliseconds);
    return;
  }
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

namespace testing {

void PinSystemTime(const SystemTime* time) {
  if (time == nullptr) {
    pinned_time.reset();
  } else {
    pinned_time = *time;
  }
}

void SetSleepHook(SleepHook hook) {
  sleep_hook = hook;
}

}  // namespace testing
}  // namespace plat
