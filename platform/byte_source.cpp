#include "platform/byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/path.h"
#include "platform/win_error.h"

namespace plat {
namespace {

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

}  // namespace

std::uint32_t MemorySource::Read(std::uint64_t offset, void* out, std::size_t count) const {
  if (!Holds(offset, count)) return Fail(win::kHandleEof);
  if (count != 0) std::memcpy(out, data_ + offset, count);
  return win::kSuccess;
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

std::uint32_t ReadOnlyFile::Open(const char16_t* path, std::uint64_t max_size) {
  Close();
  if (path == nullptr) return Fail(win::kInvalidParameter);
  std::string native;
  if (const auto error = NativePathFromWindows(path, &native)) return error;
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    return win::SetLastErrorFromErrno(error, error == ENOENT && NativeFolderMissing(native));
  }
  struct stat info {};
  std::uint32_t error = win::kSuccess;
  if (::fstat(fd, &info) != 0) {
    error = win::SetLastErrorFromErrno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = Fail(win::kAccessDenied);
  } else if (static_cast<std::uint64_t>(info.st_size) > max_size) {
    error = Fail(win::kFileTooLarge);
  }
  if (error != win::kSuccess) {
    ::close(fd);
    return error;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  return win::kSuccess;
}

std::uint32_t ReadOnlyFile::Read(std::uint64_t offset, void* out, std::size_t count) const {
  if (fd_ < 0) return Fail(win::kInvalidHandle);
  if (!Holds(offset, count)) return Fail(win::kHandleEof);
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return win::SetLastErrorFromErrno(errno);
    }
    if (n == 0) return Fail(win::kHandleEof);  // the file shrank since it was opened
    done += static_cast<std::size_t>(n);
  }
  return win::kSuccess;
}

}  // namespace plat
