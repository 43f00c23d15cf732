#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/path.h"
#include "platform/win_error.h"

namespace plat {
namespace {

testing::FileOpenHook open_hook = nullptr;

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

std::uint32_t FailErrno(int error, bool parent_missing = false) {
  return win::SetLastErrorFromErrno(error, parent_missing);
}

std::uint32_t NativePath(const char16_t* path, std::string* out) {
  if (path == nullptr) return Fail(win::kInvalidParameter);
  return NativePathFromWindows(path, out);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int LockRetrying(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

// 0 for a regular file; anything else (a FIFO, a device, a folder) is refused with 5.
std::uint32_t RegularFileOnly(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FailErrno(errno);
  return S_ISREG(info.st_mode) ? win::kSuccess : Fail(win::kAccessDenied);
}

// Whether `path` still names the file open as `fd`. A file renamed over, or removed, while
// an open waited for its lock is another file than the one the path names now.
bool StillNamed(int fd, const char* path) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || ::lstat(path, &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// How often an open or delete starts again when the file it locked was replaced meanwhile;
// past that the file counts as held by another open.
constexpr int kReplacedAttempts = 64;

}  // namespace

std::uint32_t FileOpenExclusive(const char16_t* path, FileHandle* out) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  out->fd = -1;
  std::string native;
  if (const auto error = NativePath(path, &native)) return error;
  for (int attempt = 0; attempt < kReplacedAttempts; ++attempt) {
    // O_NONBLOCK keeps a FIFO or device from blocking the open; they are refused below.
    const int fd =
        OpenRetrying(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    // With O_CREAT a missing entry can only be a folder on the way.
    if (fd < 0) return FailErrno(errno, errno == ENOENT);
    if (open_hook != nullptr) open_hook(path);
    std::uint32_t error = RegularFileOnly(fd);
    if (error == win::kSuccess && LockRetrying(fd) != 0) {
      error = FailErrno(errno);  // EWOULDBLOCK: held by another open
    }
    if (error != win::kSuccess) {
      ::close(fd);
      return error;
    }
    if (!StillNamed(fd, native.c_str())) {
      // Windows keeps a file that is open without sharing where it is; here the holder may
      // have renamed a new file over it before letting go. The lock is on the old one.
      ::close(fd);
      continue;
    }
    out->fd = fd;
    return win::kSuccess;
  }
  return Fail(win::kSharingViolation);
}

std::uint32_t FileOpenRead(const char16_t* path, FileHandle* out) {
  if (out == nullptr) return Fail(win::kInvalidParameter);
  out->fd = -1;
  std::string native;
  if (const auto error = NativePath(path, &native)) return error;
  const int fd = OpenRetrying(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return FailErrno(error, error == ENOENT && NativeFolderMissing(native));
  }
  if (open_hook != nullptr) open_hook(path);
  if (const std::uint32_t error = RegularFileOnly(fd)) {
    ::close(fd);
    return error;
  }
  out->fd = fd;
  return win::kSuccess;
}

std::uint32_t FileSetPointer(const FileHandle& file, std::int64_t distance, std::uint32_t origin,
                             std::uint64_t* position) {
  std::int64_t base = 0;
  if (origin == kFileCurrent) {
    base = ::lseek(file.fd, 0, SEEK_CUR);
    if (base < 0) return FailErrno(errno);
  } else if (origin == kFileEnd) {
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return FailErrno(errno);
    base = info.st_size;
  } else if (origin != kFileBegin) {
    return Fail(win::kInvalidParameter);
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, distance, &target)) return Fail(win::kInvalidParameter);
  if (target < 0) return Fail(win::kNegativeSeek);
  const off_t moved = ::lseek(file.fd, static_cast<off_t>(target), SEEK_SET);
  if (moved < 0) return FailErrno(errno);
  if (position != nullptr) *position = static_cast<std::uint64_t>(moved);
  return win::kSuccess;
}

std::uint32_t FileRead(const FileHandle& file, void* buffer, std::uint32_t count,
                       std::uint32_t* done) {
  *done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  while (*done < count) {
    const ssize_t n = ::read(file.fd, out + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) break;  // end of file
    *done += static_cast<std::uint32_t>(n);
  }
  return win::kSuccess;
}

std::uint32_t FileWrite(const FileHandle& file, const void* data, std::uint32_t count,
                        std::uint32_t* done) {
  *done = 0;
  const auto* in = static_cast<const unsigned char*>(data);
  while (*done < count) {
    const ssize_t n = ::write(file.fd, in + *done, count - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return win::kSuccess;
}

std::uint32_t FileSetEnd(const FileHandle& file) {
  const off_t position = ::lseek(file.fd, 0, SEEK_CUR);
  if (position < 0) return FailErrno(errno);
  int result;
  do {
    result = ::ftruncate(file.fd, position);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? win::kSuccess : FailErrno(errno);
}

std::uint32_t FileGetSize(const FileHandle& file, std::uint32_t* size_high,
                          std::uint32_t* size_low) {
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return FailErrno(errno);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  *size_high = static_cast<std::uint32_t>(size >> 32);
  *size_low = static_cast<std::uint32_t>(size);
  return win::kSuccess;
}

std::uint32_t FileClose(FileHandle* file) {
  if (file == nullptr || file->fd < 0) return Fail(win::kInvalidHandle);
  const int fd = file->fd;
  file->fd = -1;
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return FailErrno(errno);
  return win::kSuccess;
}

std::uint32_t FileDelete(const char16_t* path) {
  std::string native;
  if (const auto error = NativePath(path, &native)) return error;
  for (int attempt = 0; attempt < kReplacedAttempts; ++attempt) {
    const int fd = OpenRetrying(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      const int error = errno;
      if (error == ENOENT) return FailErrno(error, NativeFolderMissing(native));
      if (error != ELOOP) return FailErrno(error);
      // A symbolic link: nobody can hold it open, so it goes at once.
      return ::unlink(native.c_str()) == 0 ? win::kSuccess : FailErrno(errno);
    }
    std::uint32_t result = win::kSuccess;
    if (LockRetrying(fd) != 0) {
      result = FailErrno(errno);  // EWOULDBLOCK: held by another open
    } else if (!StillNamed(fd, native.c_str())) {
      // Replaced while the lock was awaited: the file now there is not the one locked.
      ::close(fd);
      continue;
    } else if (::unlink(native.c_str()) != 0) {
      result = FailErrno(errno);
    }
    ::close(fd);
    return result;
  }
  return Fail(win::kSharingViolation);
}

std::uint32_t FileDeleteOpen(const FileHandle& file, const char16_t* path) {
  std::string native;
  if (const auto error = NativePath(path, &native)) return error;
  if (!StillNamed(file.fd, native.c_str())) return Fail(win::kFileNotFound);
  if (::unlink(native.c_str()) != 0)
    return FailErrno(errno, errno == ENOENT && NativeFolderMissing(native));
  return win::kSuccess;
}

bool FileIsAt(const FileHandle& file, const char16_t* path) {
  std::string native;
  return NativePath(path, &native) == win::kSuccess && StillNamed(file.fd, native.c_str());
}

std::uint32_t FileSync(const FileHandle& file) {
  int result;
  do {
    result = ::fsync(file.fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? win::kSuccess : FailErrno(errno);
}

namespace {

std::uint32_t Rename(const char16_t* from, const char16_t* to, std::string* native_to) {
  std::string native_from;
  if (const auto error = NativePath(from, &native_from)) return error;
  if (const auto error = NativePath(to, native_to)) return error;
  if (::rename(native_from.c_str(), native_to->c_str()) != 0) {
    const int error = errno;
    return FailErrno(error, error == ENOENT && (NativeFolderMissing(native_from) ||
                                                NativeFolderMissing(*native_to)));
  }
  return win::kSuccess;
}

}  // namespace

std::uint32_t FileMoveOver(const char16_t* from, const char16_t* to) {
  std::string native_to;
  return Rename(from, to, &native_to);
}

std::uint32_t FileMove(const char16_t* from, const char16_t* to) {
  std::string native_to;
  if (const auto error = Rename(from, to, &native_to)) return error;
  // Write-through: the new name is on the disk before the call returns.
  const int folder =
      OpenRetrying(NativeFolderOf(native_to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return FailErrno(errno);
  std::uint32_t result = win::kSuccess;
  if (::fsync(folder) != 0) result = FailErrno(errno);
  ::close(folder);
  return result;
}

std::uint32_t FileSetAttributes(const char16_t* path, std::uint32_t /*attributes*/) {
  std::string native;
  if (const auto error = NativePath(path, &native)) return error;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0) {
    const int error = errno;
    return FailErrno(error, error == ENOENT && NativeFolderMissing(native));
  }
  return win::kSuccess;
}

namespace testing {

void SetFileOpenHook(FileOpenHook hook) {
  open_hook = hook;
}

}  // namespace testing

}  // namespace plat
