// Files, the stand-in for CreateFileW (read and write access, no sharing, OPEN_ALWAYS),
// SetFilePointerEx, ReadFile, WriteFile, SetEndOfFile, GetFileInformationByHandle,
// CloseHandle, DeleteFileW, MoveFileExW and SetFileAttributesW.
//
// Paths are UTF-16 Windows-form texts (NativePathFromWindows). "No sharing" is an exclusive
// flock held from open to close: a file that another open holds, in this process or
// another, gives 32 (sharing violation) to open and delete, and callers wait it out as on
// Windows. The last path component is never followed when it is a symbolic link, and only
// regular files open.
//
// Every function returns 0 or a Windows error number, also left as the thread's last error.
#pragma once

#include <cstdint>

namespace plat {

struct FileHandle {
  int fd = -1;
};

// Origins of FileSetPointer.
inline constexpr std::uint32_t kFileBegin = 0;
inline constexpr std::uint32_t kFileCurrent = 1;
inline constexpr std::uint32_t kFileEnd = 2;

// Opens the file at `path` for reading and writing, creating it when missing (mode 0666
// less the umask, as files that the folder's default permissions govern on Windows). The
// file opened is the one the path names once the lock is held: a file renamed over or
// removed while the open waited is opened again.
std::uint32_t FileOpenExclusive(const char16_t* path, FileHandle* out);
// Opens an existing file at `path` for reading only, without a lock: a missing file is 2 (3
// for a missing folder) and nothing is created. Only regular files open, the last component
// is never followed and the open never blocks.
std::uint32_t FileOpenRead(const char16_t* path, FileHandle* out);
// Moves the file position by `distance` from `origin` and reports the new position (may be
// null). A position before the start is 131; an unknown origin 87.
std::uint32_t FileSetPointer(const FileHandle& file, std::int64_t distance, std::uint32_t origin,
                             std::uint64_t* position);
// Read and write up to `count` bytes at the position, looping over partial transfers;
// *done is the count transferred (fewer on reading only at the end of the file).
std::uint32_t FileRead(const FileHandle& file, void* buffer, std::uint32_t count,
                       std::uint32_t* done);
std::uint32_t FileWrite(const FileHandle& file, const void* data, std::uint32_t count,
                        std::uint32_t* done);
// Ends the file at the current position (longer or shorter).
std::uint32_t FileSetEnd(const FileHandle& file);
// The file size split into its high and low 32 bits.
std::uint32_t FileGetSize(const FileHandle& file, std::uint32_t* size_high,
                          std::uint32_t* size_low);
// Releases the lock and the descriptor; the handle is reset in every case.
std::uint32_t FileClose(FileHandle* file);

// Removes the file: 2 when it is missing, 3 when its folder is, 32 while another open holds
// it. A symbolic link is removed itself.
std::uint32_t FileDelete(const char16_t* path);
// Removes the name `path` of a file this handle holds open (the lock stays with the handle):
// 2 when the path no longer names that file, which is then left alone.
std::uint32_t FileDeleteOpen(const FileHandle& file, const char16_t* path);
// Whether `path` names the file this handle holds open.
bool FileIsAt(const FileHandle& file, const char16_t* path);
// FlushFileBuffers: the file's data and size are on the disk before it returns.
std::uint32_t FileSync(const FileHandle& file);
// Renames `from` to `to`, replacing a file there, and writes the folder of `to` through.
std::uint32_t FileMove(const char16_t* from, const char16_t* to);
// The same rename without waiting for the folder to reach the disk: the name then holds the
// old file or the new one after a crash of the machine, never neither.
std::uint32_t FileMoveOver(const char16_t* from, const char16_t* to);
// Attributes have no meaning here: the path must exist and nothing changes.
std::uint32_t FileSetAttributes(const char16_t* path, std::uint32_t attributes);

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Makes FileOpenExclusive call `hook` with the path after it has opened the file and before
// it takes the lock, as when another open is faster in between; null: no call.
using FileOpenHook = void (*)(const char16_t* path);
void SetFileOpenHook(FileOpenHook hook);

}  // namespace plat::testing
