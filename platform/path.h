// Windows-form paths at the file calls. The system's texts keep their backslashes (path
// caches and error data are byte-exact); a path becomes native only here, at the call that
// uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The native form of a Windows-form path: UTF-16 to UTF-8 and every "\" to "/". Returns 0,
// or a Windows error number (also the thread's last error): 3 for a drive-letter path
// ("C:..."), 53 for a UNC path (two leading separators), 123 for a NUL inside the text,
// 1113 for text that is not valid UTF-16. *out is left empty on failure.
std::uint32_t NativePathFromWindows(std::u16string_view windows_path, std::string* out);

// The Windows form of a native path: UTF-8 to UTF-16 and every "/" to "\". Returns 0, or 123
// for a path that holds a "\" or a NUL (it would name another file once converted back) and
// 1113 for text that is not valid UTF-8. *out is left empty on failure.
std::uint32_t WindowsPathFromNative(std::string_view native_path, std::u16string* out);

// The folder of a native path: "." for a bare name, "/" for a name in the root.
std::string NativeFolderOf(const std::string& native_path);
// Whether the folder of a native path is missing (or is no folder): after ENOENT, what tells
// a missing folder (Windows 3) from a missing file (2).
bool NativeFolderMissing(const std::string& native_path);

// PathRemoveFileSpecW: cuts a NUL-terminated Windows-form path at its last "\" ("\a\b"
// gives "\a", "\a" gives "\", "a" gives ""); true when anything was cut.
bool PathRemoveFileSpecW(char16_t* path);

}  // namespace plat
