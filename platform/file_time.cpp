#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/path.h"
#include "platform/win_error.h"

namespace plat {
namespace {

constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

std::mutex pin_mutex;
std::map<FileId, FileTime> pinned_times;

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

FileTime FromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::int64_t since_1601 = seconds + kSecondsFrom1601To1970;
  std::uint64_t ticks = 0;
  if (since_1601 >= 0) {
    ticks = static_cast<std::uint64_t>(since_1601) * kTicksPerSecond + nanoseconds / 100;
  }
  return FileTime{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

std::uint32_t FromStatx(const struct statx& info, FileTime* out) {
  const FileId id{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  {
    std::lock_guard<std::mutex> hold(pin_mutex);
    if (const auto found = pinned_times.find(id); found != pinned_times.end()) {
      *out = found->second;
      return win::kSuccess;
    }
  }
  const struct statx_timestamp& time =
      (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_mtime;
  *out = FromUnix(time.tv_sec, time.tv_nsec);
  return win::kSuccess;
}

constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_BTIME;

}  // namespace

std::uint32_t FileGetCreationTime(const FileHandle& file, FileTime* out) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  struct statx info {};
  if (::statx(file.fd, "", AT_EMPTY_PATH, kWanted, &info) != 0) {
    return win::SetLastErrorFromErrno(errno);
  }
  return FromStatx(info, out);
}

std::uint32_t FileGetCreationTimeByPath(const char16_t* path, FileTime* out) {
  if (path == nullptr || out == nullptr) return Fail(win::kInvalidParameter);
  std::string native;
  if (const auto error = NativePathFromWindows(path, &native)) return error;
  struct statx info {};
  if (::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &info) != 0) {
    const int error = errno;
    return win::SetLastErrorFromErrno(error, error == ENOENT && NativeFolderMissing(native));
  }
  if (S_ISLNK(info.stx_mode)) return Fail(win::kCantResolveFilename);
  if (!S_ISREG(info.stx_mode)) return Fail(win::kAccessDenied);
  return FromStatx(info, out);
}

bool FileTimeToSystemTime(const FileTime& time, SystemTime* out) {
  if (out == nullptr || (time.high & 0x80000000u) != 0) {
    win::SetLastError(win::kInvalidParameter);
    return false;
  }
  const std::uint64_t ticks = static_cast<std::uint64_t>(time.high) << 32 | time.low;
  const auto total_seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond);
  const std::int64_t days_1601 = total_seconds / 86400;
  const std::int64_t seconds_of_day = total_seconds % 86400;
  // Civil date of a day count from 1970-01-01 (proleptic Gregorian calendar).
  const std::int64_t z = days_1601 - kDaysFrom1601To1970 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  out->year = static_cast<std::uint16_t>(year);
  out->month = static_cast<std::uint16_t>(month);
  out->day = static_cast<std::uint16_t>(day);
  out->day_of_week = static_cast<std::uint16_t>((days_1601 + 1) % 7);  // 1601-01-01: a Monday
  out->hour = static_cast<std::uint16_t>(seconds_of_day / 3600);
  out->minute = static_cast<std::uint16_t>(seconds_of_day / 60 % 60);
  out->second = static_cast<std::uint16_t>(seconds_of_day % 60);
  out->milliseconds = static_cast<std::uint16_t>(ticks / 10000 % 1000);
  return true;
}

namespace testing {

bool PinFileCreationTime(const char* native_path, const FileTime& time) {
  struct statx info {};
  if (native_path == nullptr ||
      ::statx(AT_FDCWD, native_path, AT_SYMLINK_NOFOLLOW, STATX_INO, &info) != 0) {
    return false;
  }
  std::lock_guard<std::mutex> hold(pin_mutex);
  pinned_times[{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino}] = time;
  return true;
}

void UnpinFileCreationTimes() {
  std::lock_guard<std::mutex> hold(pin_mutex);
  pinned_times.clear();
}

}  // namespace testing
}  // namespace plat
