#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/win_error.h"

namespace plat {
namespace {

constexpr const char* kDefaultLockFolder = "/run/lock";
std::string lock_folder = kDefaultLockFolder;
// Readable by all: every user's process waits on the same lock.
constexpr mode_t kLockFileMode = 0644;
// The longest file name the file systems take (NAME_MAX).
constexpr std::size_t kMaxFileName = 255;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::uint64_t Fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3u;
  }
  return hash;
}

// Opens the lock file, creating it when missing; -1 with the reason in *error.
int OpenLockFile(const std::string& path, int* error) {
  // Non-blocking, so a FIFO planted under the name cannot stall the open; flock waits
  // regardless of the flag.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // A second round makes the file anew when it vanished between the two calls.
  for (int round = 0; round < 2; ++round) {
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
    if (fd >= 0) {
      // The creator's umask must not shut out the other users of the same lock.
      ::fchmod(fd, kLockFileMode);
      return fd;
    }
    const int create_error = errno;
    if (create_error != EEXIST && create_error != EACCES) {
      *error = create_error;
      return -1;
    }
    // An existing lock, or one of another user in a folder we cannot write: open it as it is.
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0) return fd;
    // Missing after a refused create: the folder is not writable, which is the reason.
    *error = create_error == EACCES && errno == ENOENT ? EACCES : errno;
    if (create_error == EACCES || *error != ENOENT) return -1;
  }
  return -1;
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
  if (file.size() > kMaxFileName) {
    // Too long for one file name: a cut prefix and a hash of the whole name, marked by '#',
    // which the escaping never yields.
    static constexpr int kHashDigits = 16;
    file.resize(kMaxFileName - 1 - kHashDigits);
    file += '#';
    const std::uint64_t hash = Fnv1a64(name);
    for (int shift = 4 * (kHashDigits - 1); shift >= 0; shift -= 4) {
      file += kHex[(hash >> shift) & 0xF];
    }
  }
  return file;
}

std::uint32_t NamedLockOpen(std::string_view name, NamedLock* out) {
  const std::string path = lock_folder + "/" + NamedLockFileName(name);
  int error = 0;
  const int fd = OpenLockFile(path, &error);
  if (fd < 0) return win::SetLastErrorFromErrno(error, error == ENOENT);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    // Only a plain file can stand for the mutex.
    ::close(fd);
    return win::SetLastErrorFromErrno(EACCES);
  }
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

void NamedLockRelease(const NamedLock& lock) {
  ::flock(lock.fd, LOCK_UN);
}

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
