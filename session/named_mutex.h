// The session lock: a machine-wide mutex per publisher that orders the processes using the
// same storage files. Within the process the entry lock already orders the requests.
#pragma once

#include <string>
#include <string_view>

#include "platform/named_lock.h"

class NamedMutex {
 public:
  // Opens or creates "Global\" + name. Throws std::runtime_error
  // "Failed to create named mutex with error: 0x" + 8 lowercase hex digits.
  explicit NamedMutex(std::string_view name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // True when this object now holds the mutex; a mutex already held is not waited for again.
  bool Lock(bool try_only);
  // True when the object held the mutex and released it.
  bool Unlock();
  void Close();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  plat::NamedLock handle_;
  bool held_ = false;
};

// The operating-system part of the constructor: false with the thread's last error set.
bool CreateGlobalMutex(const std::string& full_name, plat::NamedLock* out);
