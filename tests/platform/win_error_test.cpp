#include "platform/win_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace {

TEST(WinError, MapsErrnoToWindowsNumbers) {
  const struct {
    int error;
    std::uint32_t windows;
  } kCases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EISDIR, 5},
      {EBADF, 6},
      {ENOMEM, 8},
      {EXDEV, 17},
      {EROFS, 19},
      {EWOULDBLOCK, 32},
      {EINVAL, 87},
      {ENOSPC, 112},
      {ENAMETOOLONG, 206},
      {EFBIG, 223},
      {ENOEXEC, 193},
      {EIO, 1117},
      {ELOOP, 1921},
      {EPIPE, 87},  // unlisted: a bad request
  };
  for (const auto& c : kCases) EXPECT_EQ(win::FromErrno(c.error), c.windows) << c.error;
  EXPECT_EQ(win::FromErrno(ENOENT, true), win::kPathNotFound);
  EXPECT_EQ(win::FromErrno(EACCES, true), win::kAccessDenied);
}

TEST(WinError, LastErrorIsPerThread) {
  EXPECT_EQ(win::SetLastErrorFromErrno(ENOENT, true), win::kPathNotFound);
  EXPECT_EQ(win::GetLastError(), win::kPathNotFound);
  std::uint32_t seen_by_other = 99;
  std::thread other([&] {
    seen_by_other = win::GetLastError();
    win::SetLastError(win::kDiskFull);
  });
  other.join();
  EXPECT_EQ(seen_by_other, win::kSuccess);
  EXPECT_EQ(win::GetLastError(), win::kPathNotFound);
  win::SetLastError(win::kSuccess);
}

}  // namespace
