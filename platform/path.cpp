#include "platform/path.h"

#include <sys/stat.h>

#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace plat {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

}  // namespace

std::uint32_t NativePathFromWindows(std::u16string_view windows_path, std::string* out) {
  out->clear();
  // Linux has no drives or network shares; such a path names nothing here.
  if (windows_path.size() >= 2 && windows_path[1] == u':') return Fail(win::kPathNotFound);
  if (windows_path.size() >= 2 && IsSeparator(windows_path[0]) && IsSeparator(windows_path[1])) {
    return Fail(win::kBadNetPath);
  }
  // A NUL would end the native text early and name another file.
  if (windows_path.find(u'\0') != std::u16string_view::npos) return Fail(win::kInvalidName);
  std::u16string path(windows_path);
  for (auto& c : path) {
    if (c == u'\\') c = u'/';
  }
  if (const auto error = Utf16ToUtf8(path, out)) {
    out->clear();
    return error;
  }
  return win::kSuccess;
}

std::uint32_t WindowsPathFromNative(std::string_view native_path, std::u16string* out) {
  out->clear();
  if (native_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return Fail(win::kInvalidName);
  }
  if (const auto error = Utf8ToUtf16(native_path, out)) {
    out->clear();
    return error;
  }
  for (auto& c : *out) {
    if (c == u'/') c = u'\\';
  }
  return win::kSuccess;
}

std::string NativeFolderOf(const std::string& native_path) {
  const auto slash = native_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native_path.substr(0, slash);
}

bool NativeFolderMissing(const std::string& native_path) {
  struct stat info {};
  return ::stat(NativeFolderOf(native_path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool PathRemoveFileSpecW(char16_t* path) {
  if (path == nullptr || *path == u'\0') return false;
  char16_t* last = nullptr;
  for (char16_t* c = path; *c != u'\0'; ++c) {
    if (*c == u'\\') last = c;
  }
  if (last == nullptr) {
    *path = u'\0';
    return true;
  }
  // The root keeps its separator.
  char16_t* cut = last == path ? last + 1 : last;
  if (*cut == u'\0') return false;
  *cut = u'\0';
  return true;
}

}  // namespace plat
