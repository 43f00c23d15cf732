// Run-time modules, the stand-in for GetModuleHandleW, LoadLibraryW, GetProcAddress,
// FreeLibrary and GetModuleFileNameW: a table of in-process modules with named entry points.
// No library is ever loaded from disk. The table is empty unless a test fills it
// (the test seams below), so callers take their own way for a missing module (126) or entry
// point (127); on this system that is the version call of "ntdll" and the installer
// database of "msi".
//
// Module names compare without regard to ASCII letter case, after any folder part; a name
// without an extension gets ".dll". Failures leave the Windows error as the thread's last
// error.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace plat {

struct ModuleObject;
using ModuleHandle = ModuleObject*;
// Entry points are handed out as this type; the caller casts to the entry's own type.
using ProcAddress = void (*)();

// The module of that name, without taking a reference; null (126) when the table has none.
ModuleHandle GetModuleHandleW(const char16_t* name);
// The same, taking a reference that FreeLibrary gives back.
ModuleHandle LoadLibraryW(const char16_t* name);
// The entry point; null with 127 when the module has none, 6 for a handle that is not one.
ProcAddress GetProcAddress(ModuleHandle module, const char* name);
// False with 6 for a handle that is not one or holds no reference.
bool FreeLibrary(ModuleHandle module);

// The executable's path in Windows form ("\usr\bin\app") for a null module: the number of
// characters written without the NUL; when it does not fit, `size` - 1 characters and the
// NUL are written, `size` is returned and the last error is 122. 0 on failure: 126 for any
// other module (they have no file), 123 when the path cannot be given in Windows form.
std::uint32_t GetModuleFileNameW(ModuleHandle module, char16_t* buffer, std::uint32_t size);

// The version record of RtlGetVersion, in the Windows layout.
struct OsVersionInfoExW {
  std::uint32_t os_version_info_size;  // sizeof(OsVersionInfoExW), set by the caller
  std::uint32_t major_version;
  std::uint32_t minor_version;
  std::uint32_t build_number;
  std::uint32_t platform_id;
  char16_t csd_version[128];  // service pack text
  std::uint16_t service_pack_major;
  std::uint16_t service_pack_minor;
  std::uint16_t suite_mask;
  std::uint8_t product_type;
  std::uint8_t reserved;
};
static_assert(sizeof(OsVersionInfoExW) == 284);

inline constexpr std::uint8_t kVerNtWorkstation = 1;
inline constexpr std::uint8_t kVerNtDomainController = 2;
inline constexpr std::uint8_t kVerNtServer = 3;
inline constexpr std::uint32_t kVerPlatformWin32Nt = 2;

// "RtlGetVersion" of "ntdll": an NTSTATUS, 0 for success.
using RtlGetVersionFn = std::int32_t (*)(OsVersionInfoExW* info);

// The installer database entry points of "msi" that the conditions call, with their Windows
// results (0, 234 more data, 259 no more items, 1605 unknown product, 1608 unknown property).
// MsiEnumPatchesW(product code, index, patch code of 39 characters, transforms, in/out
// transforms length).
using MsiEnumPatchesWFn = std::uint32_t (*)(const char16_t* product, std::uint32_t index,
                                            char16_t* patch, char16_t* transforms,
                                            std::uint32_t* transforms_length);
// MsiGetProductInfoW(product code, property, value, in/out value length in characters).
using MsiGetProductInfoWFn = std::uint32_t (*)(const char16_t* product, const char16_t* property,
                                               char16_t* value, std::uint32_t* value_length);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// A module of the table with its entry points; a module of the same name is replaced.
// ClearFakeModules empties the table; handles already handed out stop working.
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

}  // namespace plat::testing
