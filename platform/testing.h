// Test seams of the platform layer. Production code never calls these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_time.h"
#include "platform/module_table.h"
#include "platform/registry.h"

namespace plat::testing {

// Lets `successes` more heap allocations succeed, then fails the next `failures` of them
// (ENOMEM; every one until called again when negative); a negative `successes` turns the
// failures off.
void FailHeapAfter(long successes, long failures = -1);

// Scope guard for FailHeapAfter.
class HeapFailureScope {
 public:
  explicit HeapFailureScope(long successes, long failures = -1) {
    FailHeapAfter(successes, failures);
  }
  ~HeapFailureScope() { FailHeapAfter(-1); }
  HeapFailureScope(const HeapFailureScope&) = delete;
  HeapFailureScope& operator=(const HeapFailureScope&) = delete;
};

// Refuses every heap block of more than `bytes` (ENOMEM), as a heap that cannot meet the
// request would; SIZE_MAX, the start value, refuses none.
void LimitHeap(std::size_t bytes);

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

// Makes FileOpenExclusive call `hook` with the path after it has opened the file and before
// it takes the lock, as when another open is faster in between; null: no call.
using FileOpenHook = void (*)(const char16_t* path);
void SetFileOpenHook(FileOpenHook hook);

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

// Empties the emulated registry (the synthetic keys are built again at the next open).
void RegistryClear();
// Creates the key `path` of `hive` with its parents and, unless `name` is null, sets its
// value `name` ("" names the default value). Filling keys below a synthetic key replaces
// the built key.
void RegistrySet(RegHive hive, std::string_view path, const char* name, const RegValue& value);
// Delete a key with its subkeys, or one value, that a test filled; synthetic keys stay.
void RegistryDeleteKey(RegHive hive, std::string_view path);
void RegistryDeleteValue(RegHive hive, std::string_view path, std::string_view name);
// Applies a registry editor file (REGEDIT4 or version 5.00, platform/reg_text.h) through
// the calls above. 0, or the 1-based number of the first line that cannot be read, with
// nothing applied.
std::uint32_t RegistryLoad(std::string_view reg_text);

// Makes the Winsock host name `name` (null: the machine's own).
void PinHostName(const char* name);

// A time zone in place of the C library's. With `iana_id`, the Windows name is the one ICU
// maps it to; else `windows_name` is taken as it is (null: none). `bias` is in minutes, UTC =
// local time + bias. `unreadable` makes GetTimeZoneInformation fail.
struct FakeTimeZone {
  const char* iana_id;
  const char* windows_name;
  std::int32_t bias;
  bool unreadable;
};
// Null restores the C library's zone.
void SetFakeTimeZone(const FakeTimeZone* zone);

// Scope guard for SetFakeTimeZone.
class FakeTimeZoneScope {
 public:
  explicit FakeTimeZoneScope(const FakeTimeZone& zone) { SetFakeTimeZone(&zone); }
  ~FakeTimeZoneScope() { SetFakeTimeZone(nullptr); }
  FakeTimeZoneScope(const FakeTimeZoneScope&) = delete;
  FakeTimeZoneScope& operator=(const FakeTimeZoneScope&) = delete;
};

// Makes `name` ("fr_CA.UTF-8") the default locale instead of LC_ALL, LC_CTYPE and LANG
// (null: those again).
void SetFakeLocaleName(const char* name);

// Reads the XDG files below `root` as if it were "/": HOME is root/home, the config and
// data homes are root/home/.config and root/home/.local/share, the config folder is
// root/etc/xdg and the data folders are root/usr/local/share and root/usr/share;
// `current_desktop` stands for XDG_CURRENT_DESKTOP (may be null). Null `root` restores the
// machine's own.
void SetXdgRoot(const char* root, const char* current_desktop);

// Sets the special folder `csidl` (platform/known_folders.h) to a native path, or unsets
// it with null: the documents folder then comes from the XDG files again, the others are
// unset. ClearSpecialFolders undoes every setting.
void SetSpecialFolder(std::uint32_t csidl, const char* native_path);
void ClearSpecialFolders();

// A module of the module table (platform/module_table.h) with its entry points; a module of
// the same name is replaced. ClearFakeModules empties the table; handles already handed out
// stop working.
struct FakeEntryPoint {
  const char* name;
  ProcAddress address;
};
void RegisterFakeModule(const char* name, std::initializer_list<FakeEntryPoint> entries);
void ClearFakeModules();
// The references LoadLibraryW took on the module and FreeLibrary did not give back; -1 when
// the table has no such module.
int FakeModuleReferences(const char* name);
// Makes GetModuleFileNameW report `native_path` as the executable (null: /proc/self/exe).
void SetExecutablePath(const char* native_path);

// Makes the creation time of the file at `native_path` (the file itself, by its device and
// inode, through any later path or handle) `time`; false when the file cannot be found.
bool PinFileCreationTime(const char* native_path, const FileTime& time);
void UnpinFileCreationTimes();

// Makes the publisher-signature checks trust the certificates of the PEM file `ca_file`,
// with the trust settings of its "TRUSTED CERTIFICATE" entries, instead of the system's CA
// certificates (null: the system's again). A file that cannot be read trusts nothing.
void SetTrustStoreFile(const char* ca_file);

// Scope guard for SetTrustStoreFile.
class TrustStoreScope {
 public:
  explicit TrustStoreScope(const char* ca_file) { SetTrustStoreFile(ca_file); }
  ~TrustStoreScope() { SetTrustStoreFile(nullptr); }
  TrustStoreScope(const TrustStoreScope&) = delete;
  TrustStoreScope& operator=(const TrustStoreScope&) = delete;
};

// Makes WinVerifyTrustFile answer `verdict` without reading the file (null: check files
// again).
struct TrustVerdict {
  std::uint32_t result;
  std::uint32_t last_error;
};
void PinTrustVerdict(const TrustVerdict* verdict);

// Scope guard for PinTrustVerdict.
class TrustVerdictScope {
 public:
  explicit TrustVerdictScope(const TrustVerdict& verdict) { PinTrustVerdict(&verdict); }
  ~TrustVerdictScope() { PinTrustVerdict(nullptr); }
  TrustVerdictScope(const TrustVerdictScope&) = delete;
  TrustVerdictScope& operator=(const TrustVerdictScope&) = delete;
};

// Makes script engines created from now on stop each entry into the script after `steps`
// steps (0: the engine's own limit).
void SetScriptStepLimit(std::uint64_t steps);

}  // namespace plat::testing
