// Test seams of the platform layer. Production code never calls these.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock.h"
#include "platform/registry.h"

namespace plat::testing {

// Lets `successes` more heap allocations succeed, then fails every one (ENOMEM) until
// called again; a negative count turns the failures off.
void FailHeapAfter(long successes);

// Scope guard for FailHeapAfter.
class HeapFailureScope {
 public:
  explicit HeapFailureScope(long successes) { FailHeapAfter(successes); }
  ~HeapFailureScope() { FailHeapAfter(-1); }
  HeapFailureScope(const HeapFailureScope&) = delete;
  HeapFailureScope& operator=(const HeapFailureScope&) = delete;
};

// Makes GetSystemTimeUtc return `time` until called with null.
void PinSystemTime(const SystemTime* time);

// Scope guard for PinSystemTime.
class SystemTimeScope {
 public:
  explicit SystemTimeScope(const SystemTime& time) { PinSystemTime(&time); }
  ~SystemTimeScope() { PinSystemTime(nullptr); }
  SystemTimeScope(const SystemTimeScope&) = delete;
  SystemTimeScope& operator=(const SystemTimeScope&) = delete;
};

// Makes Sleep call `hook` with the milliseconds asked for instead of sleeping; null
// restores real sleeps.
using SleepHook = void (*)(std::uint32_t milliseconds);
void SetSleepHook(SleepHook hook);

// Scope guard for SetSleepHook.
class SleepHookScope {
 public:
  explicit SleepHookScope(SleepHook hook) { SetSleepHook(hook); }
  ~SleepHookScope() { SetSleepHook(nullptr); }
  SleepHookScope(const SleepHookScope&) = delete;
  SleepHookScope& operator=(const SleepHookScope&) = delete;
};

// Puts the named-mutex lock files into `folder` (null: the default, /run/lock).
void SetLockFolder(const char* folder);

// Makes CryptAcquireContextA fail with `error` until called with 0. With
// `new_keyset_helps`, calls that carry CRYPT_NEWKEYSET are spared, as when the default key
// container does not exist yet.
void FailAcquireContext(std::uint32_t error, bool new_keyset_helps);

// Scope guard for FailAcquireContext.
class AcquireContextFailureScope {
 public:
  AcquireContextFailureScope(std::uint32_t error, bool new_keyset_helps) {
    FailAcquireContext(error, new_keyset_helps);
  }
  ~AcquireContextFailureScope() { FailAcquireContext(0, false); }
  AcquireContextFailureScope(const AcquireContextFailureScope&) = delete;
  AcquireContextFailureScope& operator=(const AcquireContextFailureScope&) = delete;
};

// CryptoAPI handles acquired, created or imported and not yet released or destroyed.
struct CryptHandleCounts {
  int providers;
  int hashes;
  int keys;
};
CryptHandleCounts LiveCryptHandles();

// Reads the network links from `root`/class/net instead of the kernel's list and /sys
// (null: the default, /sys). A link folder holds the sysfs files "ifindex", "address",
// "type" and "ifalias", and "device" as a link to a folder with a "subsystem" link.
void SetSysfsRoot(const char* root);

// Empties the emulated registry (the adapter class key is built from sysfs again).
void RegistryClear();
// Creates the key `path` of `hive` with its parents and, unless `name` is null, sets its
// value `name`. Filling keys below the adapter class key replaces the key built from sysfs.
void RegistrySet(RegHive hive, std::string_view path, const char* name, const RegValue& value);

// Makes the Winsock host name `name` (null: the machine's own).
void PinHostName(const char* name);

}  // namespace plat::testing
