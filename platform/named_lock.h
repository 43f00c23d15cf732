// The machine-wide named mutex: a lock file per name in one lock folder, held with flock.
// The kernel drops the lock of a process that ends, so a lock left by a crashed holder is
// simply acquired (what Windows reports as an abandoned mutex).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

struct NamedLock {
  int fd = -1;
};

enum class LockWait { kAcquired, kTimeout, kFailed };

// The lock file name of a mutex name: every byte outside [A-Za-z0-9._-] as %XX; a name
// too long for one file is cut and ends in '#' and a 64-bit hash of the whole name.
std::string NamedLockFileName(std::string_view name);

// Opens (creating when missing) the lock of `name`. 0 with the lock in *out, or a Windows
// error number (also the thread's last error).
std::uint32_t NamedLockOpen(std::string_view name, NamedLock* out);
// Waits for the lock: at once when `try_only`, else without a time limit.
LockWait NamedLockAcquire(const NamedLock& lock, bool try_only);
void NamedLockRelease(const NamedLock& lock);
void NamedLockClose(NamedLock* lock);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Puts the named-mutex lock files into `folder` (null: the default, /run/lock).
void SetLockFolder(const char* folder);

}  // namespace plat::testing
