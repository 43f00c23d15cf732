// File creation times, the stand-in for the creation time of GetFileTime and
// GetFileAttributesExW, and FileTimeToSystemTime.
//
// The creation time is the file's birth time where the file system keeps one (statx), else
// its last modification time. Results are 0 or a Windows error number, also left as the
// thread's last error.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/file.h"

namespace plat {

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split as Windows keeps them.
struct FileTime {
  std::uint32_t low;
  std::uint32_t high;
};

// The creation time of an open file.
std::uint32_t FileGetCreationTime(const FileHandle& file, FileTime* out);
// The creation time of the file at a Windows-form path; a last component that is a symbolic
// link is not followed, and anything but a regular file is refused (5).
std::uint32_t FileGetCreationTimeByPath(const char16_t* path, FileTime* out);

// The UTC calendar time of `time`; false (87) for a time past the year 30827.
bool FileTimeToSystemTime(const FileTime& time, SystemTime* out);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Makes the creation time of the file at `native_path` (the file itself, by its device and
// inode, through any later path or handle) `time`; false when the file cannot be found.
bool PinFileCreationTime(const char* native_path, const FileTime& time);
void UnpinFileCreationTimes();

}  // namespace plat::testing
