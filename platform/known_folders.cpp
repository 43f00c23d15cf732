#include "platform/known_folders.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/win_error.h"
#include "platform/xdg.h"

namespace plat {

struct ItemIdList {
  std::u16string path;
};

namespace {

constexpr std::uint32_t kKnownFolders[] = {
    kCsidlPersonal,
    kCsidlWindows,
    kCsidlSystem,
    kCsidlProgramFiles,
    kCsidlProgramFilesX86,
    kCsidlProgramFilesCommon,
    kCsidlProgramFilesCommonX86,
};

std::mutex folder_mutex;
std::map<std::uint32_t, std::string> set_folders;  // native paths set by tests

bool Known(std::uint32_t csidl) {
  return std::find(std::begin(kKnownFolders), std::end(kKnownFolders), csidl) !=
         std::end(kKnownFolders);
}

// The folder in Windows form; none while it is unset or cannot be given.
std::optional<std::u16string> Folder(std::uint32_t csidl) {
  std::optional<std::string> native;
  {
    std::lock_guard<std::mutex> hold(folder_mutex);
    if (const auto found = set_folders.find(csidl); found != set_folders.end()) {
      native = found->second;
    }
  }
  if (!native && csidl == kCsidlPersonal) {
    std::string documents;
    if (XdgUserDir("DOCUMENTS", &documents)) native = std::move(documents);
  }
  std::u16string path;
  if (!native || native->empty() || WindowsPathFromNative(*native, &path) != win::kSuccess ||
      path.size() >= kMaxPath) {
    return std::nullopt;
  }
  return path;
}

void CopyPath(const std::u16string& folder, char16_t* path) {
  std::copy(folder.begin(), folder.end(), path);
  path[folder.size()] = u'\0';
}

std::uint32_t DirectoryCall(std::uint32_t csidl, char16_t* buffer, std::uint32_t size) {
  const std::optional<std::u16string> folder = Folder(csidl);
  if (!folder) {
    win::SetLastError(win::kPathNotFound);
    return 0;
  }
  const auto length = static_cast<std::uint32_t>(folder->size());
  if (buffer == nullptr || size <= length) return length + 1;
  CopyPath(*folder, buffer);
  return length;
}

}  // namespace

HResult SHGetSpecialFolderLocation(std::uint32_t csidl, ItemIdList** out) {
  if (out == nullptr) return kEInvalidArg;
  *out = nullptr;
  if (!Known(csidl)) return kEInvalidArg;
  std::optional<std::u16string> folder = Folder(csidl);
  if (!folder) return kEFail;
  *out = new ItemIdList{std::move(*folder)};
  return kSOk;
}

bool SHGetPathFromIDListW(const ItemIdList* list, char16_t* path) {
  if (path == nullptr) return false;
  if (list == nullptr) {
    *path = u'\0';
    return false;
  }
  CopyPath(list->path, path);
  return true;
}

void CoTaskMemFree(ItemIdList* list) {
  delete list;
}

bool SHGetSpecialFolderPathW(char16_t* path, std::uint32_t csidl, bool /*create*/) {
  if (path == nullptr || !Known(csidl)) return false;
  const std::optional<std::u16string> folder = Folder(csidl);
  if (!folder) return false;
  CopyPath(*folder, path);
  return true;
}

std::uint32_t GetWindowsDirectoryW(char16_t* buffer, std::uint32_t size) {
  return DirectoryCall(kCsidlWindows, buffer, size);
}

std::uint32_t GetSystemDirectoryW(char16_t* buffer, std::uint32_t size) {
  return DirectoryCall(kCsidlSystem, buffer, size);
}

namespace testing {

void SetSpecialFolder(std::uint32_t csidl, const char* native_path) {
  std::lock_guard<std::mutex> hold(folder_mutex);
  if (native_path == nullptr) {
    set_folders.erase(csidl);
  } else {
    set_folders[csidl] = native_path;
  }
}

void ClearSpecialFolders() {
  std::lock_guard<std::mutex> hold(folder_mutex);
  set_folders.clear();
}

}  // namespace testing
}  // namespace plat
