/*
 * Translates errno values to Windows error numbers by a linear table search and keeps the latest
 * number in a thread-local slot. SetLastErrorFromErrno joins the two, while FromErrno alone leaves
 * the slot untouched.
 */
#include "platform/win_error.h"

#include <cerrno>

namespace win {
namespace {

// One slot per thread, so an error set on one thread is never seen by another.
thread_local std::uint32_t last_error = kSuccess;

struct ErrnoMapping {
  int error;
  std::uint32_t windows;
};

constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kFileNotFound},       {ENOTDIR, kPathNotFound}, {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},   {EACCES, kAccessDenied},  {EPERM, kAccessDenied},
    {EISDIR, kAccessDenied},       {EBADF, kInvalidHandle},  {ENOMEM, kNotEnoughMemory},
    {EXDEV, kNotSameDevice},       {EROFS, kWriteProtect},   {EWOULDBLOCK, kSharingViolation},
    {EINVAL, kInvalidParameter},   {ENOSPC, kDiskFull},      {ENAMETOOLONG, kFilenameTooLong},
    {EFBIG, kFileTooLarge},        {ENOEXEC, kBadExeFormat}, {EIO, kIoDevice},
    {ELOOP, kCantResolveFilename},
};

}  // namespace

std::uint32_t FromErrno(int error, bool parent_missing) {
  if (error == 0) return kSuccess;
  // Must come before the table search, which would turn every ENOENT into kFileNotFound.
  if (error == ENOENT && parent_missing) return kPathNotFound;
  for (const auto& m : kErrnoTable) {
    if (m.error == error) return m.windows;
  }
  return kInvalidParameter;  // anything unlisted reads as a bad request to the caller
}

std::uint32_t GetLastError() {
  return last_error;
}

void SetLastError(std::uint32_t error) {
  last_error = error;
}

// An errno of 0 stores kSuccess, so this call can also clear an earlier error.
std::uint32_t SetLastErrorFromErrno(int error, bool parent_missing) {
  last_error = FromErrno(error, parent_missing);
  return last_error;
}

}  // namespace win
