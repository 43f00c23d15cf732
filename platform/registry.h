// The emulated registry: an in-process tree of keys and typed values. Key and value names
// compare without regard to ASCII letter case; subkeys and values enumerate in that order.
// Results are Windows numbers: 0 success, 2 missing key or value, 6 bad handle, 87 bad
// argument, 234 buffer too small (the needed size is reported), 259 no more items.
//
// The tree starts empty apart from three synthetic, read-only keys, built when their hive is
// opened:
// - kAdapterClassKey (HKEY_LOCAL_MACHINE), the network adapter device class key, from sysfs:
//   one subkey "0000", "0001", ... per link with "NetCfgInstanceId" (the adapter name),
//   "DriverDesc" and "Characteristics" (0x84 for a link with a device, 0x1 otherwise);
// - kTimeZonesKey (HKEY_LOCAL_MACHINE), one subkey per Windows zone name of ICU's mapping
//   (platform/time_zone.h), each with "std" = the same name;
// - kStartMenuInternetKey (HKEY_CURRENT_USER), only while the user has an XDG default web
//   browser, with that browser's desktop entry id as its default value (platform/xdg.h).
// A test that fills keys below one of them replaces the built key with its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegHive : std::uint32_t { kLocalMachine, kCurrentUser, kClassesRoot, kUsers };

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

inline constexpr const char kAdapterClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char kTimeZonesKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
inline constexpr const char kStartMenuInternetKey[] = "Software\\Clients\\StartMenuInternet";

struct RegValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> bytes;  // as stored: REG_SZ is UTF-16LE with its NUL
};

// Value encodings for callers and tests.
RegValue RegStringValue(std::string_view utf8, std::uint32_t type = kRegSz);
RegValue RegDwordValue(std::uint32_t value);

struct RegKeyObject;
using RegKey = RegKeyObject*;

// Opens a key for reading; `path` is "\"-separated (empty: the hive itself).
std::uint32_t RegOpenKey(RegHive hive, std::string_view path, RegKey* out);
std::uint32_t RegOpenSubKey(RegKey parent, std::string_view path, RegKey* out);
std::uint32_t RegCloseKey(RegKey key);

// Any out slot may be null. Name lengths count bytes without the NUL.
std::uint32_t RegQueryInfoKey(RegKey key, std::uint32_t* subkey_count,
                              std::uint32_t* max_subkey_name_length, std::uint32_t* value_count);
// *length: on entry the buffer's capacity with room for the NUL; on success the name's
// length without it.
std::uint32_t RegEnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* length);

// The value's bytes as stored. `data` null asks only for the size; *size is always set to
// the size of the value on success and on 234.
std::uint32_t RegQueryValue(RegKey key, std::string_view name, std::uint32_t* type,
                            std::uint8_t* data, std::uint32_t* size);
// The same with string types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) converted to UTF-8; a
// stored NUL is converted with the rest, a missing one is not added.
std::uint32_t RegQueryValueNarrow(RegKey key, std::string_view name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t* size);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Empties the emulated registry (the synthetic keys are built again at the next open).
void RegistryClear();
// Creates the key `path` of `hive` with its parents and, unless `name` is null, sets its
// value `name` ("" names the default value). Filling keys below a synthetic key replaces
// the built key.
void RegistrySet(RegHive hive, std::string_view path, const char* name, const RegValue& value);
// Delete a key with its subkeys, or one value, that a test filled; synthetic keys stay.
void RegistryDeleteKey(RegHive hive, std::string_view path);
void RegistryDeleteValue(RegHive hive, std::string_view path, std::string_view name);

}  // namespace plat::testing
