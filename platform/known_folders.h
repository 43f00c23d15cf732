// Special folders, the stand-in for the shell's folder calls (SHGetSpecialFolderLocation,
// SHGetPathFromIDListW, SHGetSpecialFolderPathW, and CoTaskMemFree of the item list) and
// for GetWindowsDirectoryW and GetSystemDirectoryW. Folders are handed out in Windows form
// ("\home\user\Documents").
//
// The documents folder is XDG_DOCUMENTS_DIR of the user's user-dirs.dirs. The Windows, system
// and program-files folders do not exist on Linux: they are unset, their look-ups fail and
// the callers take their own way; a test can set them (the test seams below). A folder that
// holds a "\" or does not fit in kMaxPath characters cannot be given and fails the same way.
#pragma once

#include <cstdint>

#include "platform/com.h"  // HResult, E_FAIL

namespace plat {

inline constexpr std::uint32_t kMaxPath = 260;

// CSIDL folder numbers.
inline constexpr std::uint32_t kCsidlPersonal = 0x05;
inline constexpr std::uint32_t kCsidlWindows = 0x24;
inline constexpr std::uint32_t kCsidlSystem = 0x25;
inline constexpr std::uint32_t kCsidlProgramFiles = 0x26;
inline constexpr std::uint32_t kCsidlProgramFilesX86 = 0x2A;
inline constexpr std::uint32_t kCsidlProgramFilesCommon = 0x2B;
inline constexpr std::uint32_t kCsidlProgramFilesCommonX86 = 0x2C;

struct ItemIdList;

// S_OK with a new item list in *out (released with CoTaskMemFree); E_FAIL for an unset
// folder, E_INVALIDARG for a number not listed above. *out is null on failure.
HResult SHGetSpecialFolderLocation(std::uint32_t csidl, ItemIdList** out);
// Writes the folder with its NUL into `path` (kMaxPath characters); false (and "") for a
// null list.
bool SHGetPathFromIDListW(const ItemIdList* list, char16_t* path);
void CoTaskMemFree(ItemIdList* list);
// The folder into `path` (kMaxPath characters); false when it is unset. `create` has no
// effect: no folder is ever made.
bool SHGetSpecialFolderPathW(char16_t* path, std::uint32_t csidl, bool create);

// The folder's length without the NUL when it fits in `size` characters with its NUL, else
// the size it needs with the NUL and nothing written; 0 with the last error 3 while the
// folder is unset.
std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size);
std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Sets the special folder `csidl` to a native path, or unsets it with null: the documents
// folder then comes from the XDG files again, the others are unset. ClearSpecialFolders
// undoes every setting.
void SetSpecialFolder(std::uint32_t csidl, const char* native_path);
void ClearSpecialFolders();

}  // namespace plat::testing
