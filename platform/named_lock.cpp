#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/testing.h"
#include "platform/win_error.h"

namespace plat {
namespace {

constexpr const char* kDefaultLockFolder = "/run/lock";
std::string lock_folder = kDefaultLockFolder;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string NamedLockFileName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file;
  file.reserve(name.size());
  for (const unsigned char c : name) {
    if (Unreserved(c)) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 0xF];
    }
  }
  // "." and ".." are made only of unreserved bytes; keep them from naming a folder.
  if (file == "." || file == "..") file.insert(0, "%2E");
  return file;
}

std::uint32_t NamedLockOpen(std::string_view name, NamedLock* out) {
  const std::string path = lock_folder + "/" + NamedLockFileName(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) {
    // Another user's lock file in a folder we cannot write: open it as it is.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return win::SetLastErrorFromErrno(errno, errno == ENOENT);
  out->fd = fd;
  return win::kSuccess;
}

LockWait NamedLockAcquire(const NamedLock& lock, bool try_only) {
  const int operation = try_only ? LOCK_EX | LOCK_NB : LOCK_EX;
  int result;
  do {
    result = ::flock(lock.fd, operation);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return LockWait::kAcquired;
  if (errno == EWOULDBLOCK) return LockWait::kTimeout;
  win::SetLastErrorFromErrno(errno);
  return LockWait::kFailed;
}

void NamedLockRelease(const NamedLock& lock) { ::flock(lock.fd, LOCK_UN); }

void NamedLockClose(NamedLock* lock) {
  if (lock->fd >= 0) ::close(lock->fd);
  lock->fd = -1;
}

namespace testing {

void SetLockFolder(const char* folder) {
  lock_folder = folder != nullptr ? folder : kDefaultLockFolder;
}

}  // namespace testing
}  // namespace plat
