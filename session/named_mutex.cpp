#include "session/named_mutex.h"

#include <cstdio>
#include <stdexcept>

#include "platform/win_error.h"

bool CreateGlobalMutex(const std::string& full_name, plat::NamedLock* out) {
  // Creating opens an existing lock as well; the lock file's mode stands in for the
  // mutex's access list (everyone may wait on it, only its owner may remove it).
  return plat::NamedLockOpen(full_name, out) == win::kSuccess;
}

NamedMutex::NamedMutex(std::string_view name) : name_("Global\\") {
  name_ += name;
  if (!CreateGlobalMutex(name_, &handle_)) {
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", win::GetLastError());
    throw std::runtime_error(std::string("Failed to create named mutex with error: 0x") + digits);
  }
}

NamedMutex::~NamedMutex() {
  Close();
}

bool NamedMutex::Lock(bool try_only) {
  if (held_) return true;
  // A lock whose holder ended is acquired like a free one.
  held_ = plat::NamedLockAcquire(handle_, try_only) == plat::LockWait::kAcquired;
  return held_;
}

bool NamedMutex::Unlock() {
  if (!held_) return false;
  plat::NamedLockRelease(handle_);
  held_ = false;
  return true;
}

void NamedMutex::Close() {
  if (held_) Unlock();
  plat::NamedLockClose(&handle_);
}
