#include "services/store/file_io.h"

#include <string>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/store/memory_store.h"

namespace {

constexpr ErrorSite kSite{unit::kStoreIo};

constexpr std::uint16_t kLineSeek = 1000;
constexpr std::uint16_t kLineTell = 1001;
constexpr std::uint16_t kLineReadFailed = 1002;
constexpr std::uint16_t kLineReadShort = 1003;
constexpr std::uint16_t kLineWriteFailed = 1004;
constexpr std::uint16_t kLineWriteShort = 1005;
constexpr std::uint16_t kLineInformation = 1006;
constexpr std::uint16_t kLineResizeMove = 1007;
constexpr std::uint16_t kLineResizeEnd = 1008;
constexpr std::uint16_t kLineClose = 1010;
constexpr std::uint16_t kLineOpen = 1011;
constexpr std::uint16_t kLineDelete = 1012;
constexpr std::uint16_t kLineRenameMove = 1016;
constexpr std::uint16_t kLineAttributesText = 1017;
constexpr std::uint16_t kLineResizeMode = 1018;
constexpr std::uint16_t kLineAttributesNormal = 1019;
constexpr std::uint16_t kLineAttributesHidden = 1020;
constexpr std::uint16_t kLineAttributesValue = 1021;
constexpr std::uint16_t kLineTooLarge = 1022;
constexpr std::uint16_t kLineStagedOpen = 1023;
constexpr std::uint16_t kLineStagedResize = 1024;
constexpr std::uint16_t kLineStagedWrite = 1025;
constexpr std::uint16_t kLineStagedFlush = 1026;
constexpr std::uint16_t kLineStagedMove = 1027;
constexpr std::uint16_t kLineNotThatFile = 1028;
constexpr std::uint16_t kLineDeleteOpen = 1029;
constexpr std::uint16_t kLineOpenExisting = 1030;

constexpr std::uint32_t kAttributeNormal = 128;  // FILE_ATTRIBUTE_NORMAL
constexpr std::uint32_t kAttributeHidden = 2;    // FILE_ATTRIBUTE_HIDDEN

FileStoreHandle* AsFile(StoreHandle file) {
  return static_cast<FileStoreHandle*>(file);
}

std::uint32_t PathBytes(const char16_t* path) {
  return static_cast<std::uint32_t>((std::char_traits<char16_t>::length(path) + 1) *
                                    sizeof(char16_t));
}

// A failed call on `path`, which the record keeps as its data.
int FailWithPath(std::uint32_t code, std::uint32_t sub_code, std::uint16_t line,
                 const char16_t* path, ErrorRecord* err) {
  return kSite.CalloutWithData(code, sub_code, line, path, PathBytes(path), err);
}

// An operation on an open store reports the store's path when the session knows it.
int FailOnStore(const FileStoreHandle* file, std::uint32_t code, std::uint32_t sub_code,
                std::uint16_t line, ErrorRecord* err) {
  char16_t path[kStorePathCapacity];
  // A path that cannot be found leaves no trace: the failure reported is the operation's.
  if (StorePathGet(path, kStorePathCapacity, file->store_type, file->id, nullptr)) {
    return FailWithPath(code, sub_code, line, path, err);
  }
  return kSite.Callout(code, sub_code, line, err);
}

// Runs `attempt` until it stops reporting a sharing violation, kSharingAttempts times at most,
// waiting kSharingWaitMs between attempts. Returns the last result.
template <typename Attempt>
std::uint32_t WaitOutSharing(Attempt attempt) {
  std::uint32_t error = attempt();
  for (std::uint32_t tries = 1; error == win::kSharingViolation && tries < kSharingAttempts;
       ++tries) {
    plat::Sleep(kSharingWaitMs);
    error = attempt();
  }
  return error;
}

// A new handle on the file at `path`, opened by `open` (which gives the Windows error); a
// failure reports the path with `line`.
template <typename Open>
int OpenHandle(StoreHandle* out, const char16_t* path, std::uint32_t type, std::uint32_t id,
               std::uint16_t line, Open open, ErrorRecord* err) {
  auto* file = static_cast<FileStoreHandle*>(TrackedAllocZero(sizeof(FileStoreHandle), err));
  if (file == nullptr) return 0;
  file->file.fd = -1;
  const std::uint32_t error = open(&file->file);
  if (error != win::kSuccess) {
    TrackedFree(file);
    return FailWithPath(err::kFileOpen, error, line, path, err);
  }
  file->store_type = type;
  file->id = id;
  *out = file;
  return 1;
}

int OpenByPath(StoreHandle* out, const char16_t* path, std::uint32_t type, std::uint32_t id,
               ErrorRecord* err) {
  return OpenHandle(
      out, path, type, id, kLineOpen,
      [&](plat::FileHandle* file) {
        return WaitOutSharing([&] { return plat::FileOpenExclusive(path, file); });
      },
      err);
}

int DeleteByPath(const char16_t* path, std::uint32_t* was_missing, ErrorRecord* err) {
  const std::uint32_t error = WaitOutSharing([&] { return plat::FileDelete(path); });
  if (error == win::kSuccess) return 1;
  if (error == win::kFileNotFound) {
    if (was_missing != nullptr) *was_missing = 1;
    return 1;
  }
  return FailWithPath(err::kFileDelete, error, kLineDelete, path, err);
}

int FileOpen(StoreHandle* out, std::uint32_t type, std::uint32_t id, ErrorRecord* err) {
  *out = nullptr;
  char16_t path[kStorePathCapacity];
  if (!StorePathGet(path, kStorePathCapacity, type, id, err)) return 0;
  return OpenByPath(out, path, type, id, err);
}

int FileOpenByName(StoreHandle* out, std::uint32_t type, const char* folder, const char* name,
                   ErrorRecord* err) {
  *out = nullptr;
  char16_t path[kStorePathCapacity];
  if (!BuildStoragePath(path, kStorePathCapacity, type, folder, name, err)) return 0;
  return OpenByPath(out, path, type, kStoreIdByName, err);
}

int FileOpenExistingByName(StoreHandle* out, std::uint32_t type, const char* folder,
                           const char* name, ErrorRecord* err) {
  *out = nullptr;
  char16_t path[kStorePathCapacity];
  if (!BuildStoragePath(path, kStorePathCapacity, type, folder, name, err)) return 0;
  return OpenHandle(
      out, path, type, kStoreIdByName, kLineOpenExisting,
      [&](plat::FileHandle* file) { return plat::FileOpenRead(path, file); }, err);
}

int FileSeek(StoreHandle handle, std::uint32_t offset, std::uint32_t origin, ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  // An unknown origin goes down as it is and is refused there.
  const std::uint32_t error = plat::FileSetPointer(file->file, offset, origin, nullptr);
  if (error != win::kSuccess) return FailOnStore(file, err::kFileSeek, error, kLineSeek, err);
  return 1;
}

int FileTell(StoreHandle handle, std::uint32_t* position, ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  std::uint64_t where = 0;
  const std::uint32_t error = plat::FileSetPointer(file->file, 0, plat::kFileCurrent, &where);
  if (error != win::kSuccess) return FailOnStore(file, err::kFileTell, error, kLineTell, err);
  *position = static_cast<std::uint32_t>(where);
  return 1;
}

int FileRead(StoreHandle handle, void* buffer, std::uint32_t count, ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  std::uint32_t done = 0;
  const std::uint32_t error = plat::FileRead(file->file, buffer, count, &done);
  if (error != win::kSuccess) {
    return FailOnStore(file, err::kFileRead, error, kLineReadFailed, err);
  }
  if (done != count) return FailOnStore(file, err::kFileRead, 0, kLineReadShort, err);
  return 1;
}

int FileWrite(StoreHandle handle, const void* data, std::uint32_t count, ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  std::uint32_t done = 0;
  const std::uint32_t error = plat::FileWrite(file->file, data, count, &done);
  if (error != win::kSuccess) {
    return FailOnStore(file, err::kFileWrite, error, kLineWriteFailed, err);
  }
  if (done != count) return FailOnStore(file, err::kFileWrite, 0, kLineWriteShort, err);
  return 1;
}

int FileClose(StoreHandle* handle, ErrorRecord* err) {
  if (handle == nullptr || *handle == nullptr) {
    return kSite.Callout(err::kFileClose, win::kInvalidHandle, kLineClose, err);
  }
  FileStoreHandle* file = AsFile(*handle);
  *handle = nullptr;
  const std::uint32_t error = plat::FileClose(&file->file);
  int result = 1;
  if (error != win::kSuccess) result = FailOnStore(file, err::kFileClose, error, kLineClose, err);
  TrackedFree(file);
  return result;
}

int FileInformation(StoreHandle handle, std::uint32_t* size_high, std::uint32_t* size_low,
                    ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  const std::uint32_t error = plat::FileGetSize(file->file, &high, &low);
  if (error != win::kSuccess) {
    return FailOnStore(file, err::kFileSize, error, kLineInformation, err);
  }
  // A caller that takes only 32 bits must not see a 4 GiB file as a small one.
  if (size_high == nullptr && high != 0) {
    return FailOnStore(file, err::kFileSize, 0, kLineTooLarge, err);
  }
  if (size_high != nullptr) *size_high = high;
  *size_low = low;
  return 1;
}

int FileSize(StoreHandle handle, std::uint32_t* size, ErrorRecord* err) {
  return FileInformation(handle, nullptr, size, err);
}

int FileSetSize(StoreHandle handle, std::uint32_t n, std::uint32_t mode, ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  std::int64_t distance = n;
  std::uint32_t origin = plat::kFileEnd;
  switch (mode) {
    case kSizeSet:
      origin = plat::kFileBegin;
      break;
    case kSizeGrow:
      break;
    case kSizeShrink:
      // Negated in 64 bits: a 32-bit negation would turn a shrink by 2^31 or more into a move
      // past the end.
      distance = -distance;
      break;
    default:
      return kSite.Callout(err::kUnexpectedEnum, mode, kLineResizeMode, err);
  }
  std::uint32_t error = plat::FileSetPointer(file->file, distance, origin, nullptr);
  if (error != win::kSuccess) {
    return FailOnStore(file, err::kFileResize, error, kLineResizeMove, err);
  }
  error = plat::FileSetEnd(file->file);
  if (error != win::kSuccess) {
    return FailOnStore(file, err::kFileResize, error, kLineResizeEnd, err);
  }
  return 1;
}

int FileFlush(StoreHandle /*handle*/, ErrorRecord* /*err*/) {
  return 1;
}

int FileRemove(std::uint32_t type, std::uint32_t id, std::uint32_t* was_missing, ErrorRecord* err) {
  char16_t path[kStorePathCapacity];
  if (!StorePathGet(path, kStorePathCapacity, type, id, err)) return 0;
  return DeleteByPath(path, was_missing, err);
}

int FileRemoveByName(std::uint32_t type, const char* folder, const char* name,
                     std::uint32_t* was_missing, ErrorRecord* err) {
  char16_t path[kStorePathCapacity];
  if (!BuildStoragePath(path, kStorePathCapacity, type, folder, name, err)) return 0;
  return DeleteByPath(path, was_missing, err);
}

int FileRename(const char* old_path, const char* new_path, ErrorRecord* err) {
  std::u16string from;
  std::u16string to;
  if (!StoreRenamePaths(old_path, new_path, &from, &to, err)) return 0;
  const std::uint32_t error = plat::FileMove(from.c_str(), to.c_str());
  if (error != win::kSuccess) {
    return FailWithPath(err::kFileRename, error, kLineRenameMove, to.c_str(), err);
  }
  return 1;
}

int FileSetAttributes(const char* path, std::uint32_t attribute, ErrorRecord* err) {
  std::u16string wide;
  if (const auto error = StoreTextToWide(path, kStoreTextLimit, &wide)) {
    return kSite.Callout(err::kFileAttributes, error, kLineAttributesText, err);
  }
  std::uint32_t windows_attribute = 0;
  std::uint16_t line = 0;
  switch (attribute) {
    case kStoreAttributeNormal:
      windows_attribute = kAttributeNormal;
      line = kLineAttributesNormal;
      break;
    case kStoreAttributeHidden:
      windows_attribute = kAttributeHidden;
      line = kLineAttributesHidden;
      break;
    default:
      return FailWithPath(err::kFileAttributes, attribute, kLineAttributesValue, wide.c_str(), err);
  }
  const std::uint32_t error = plat::FileSetAttributes(wide.c_str(), windows_attribute);
  if (error != win::kSuccess) {
    return FailWithPath(err::kFileAttributes, error, line, wide.c_str(), err);
  }
  return 1;
}

// The new contents go to "<path>.temp" beside the file, reach the disk, and are renamed over
// it (the rename need not wait for the folder: a crash then leaves the old file whole) while
// `handle` still holds the old file, so that an open waiting for the old one finds
// it replaced (plat::FileOpenExclusive) and takes the new one. The handle then holds the
// new file, whose lock it took when it created it.
int FileReplace(StoreHandle handle, std::uint32_t type, const char* folder, const char* name,
                const void* data, std::uint32_t count, ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  char16_t path[kStorePathCapacity];
  if (!BuildStoragePath(path, kStorePathCapacity, type, folder, name, err)) return 0;
  // Renaming over a file that this handle does not hold would replace someone else's.
  if (!plat::FileIsAt(file->file, path)) {
    return FailWithPath(err::kFileRename, win::kInvalidHandle, kLineNotThatFile, path, err);
  }
  const std::u16string staged = std::u16string(path) + u".temp";
  plat::FileHandle temp;
  std::uint32_t error =
      WaitOutSharing([&] { return plat::FileOpenExclusive(staged.c_str(), &temp); });
  if (error != win::kSuccess) {
    return FailWithPath(err::kFileOpen, error, kLineStagedOpen, staged.c_str(), err);
  }
  std::uint32_t code = 0;
  std::uint16_t line = 0;
  std::uint32_t done = 0;
  // A file left by an earlier, interrupted replacement is emptied first.
  if ((error = plat::FileSetPointer(temp, 0, plat::kFileBegin, nullptr)) != win::kSuccess ||
      (error = plat::FileSetEnd(temp)) != win::kSuccess) {
    code = err::kFileResize;
    line = kLineStagedResize;
  } else if ((error = plat::FileWrite(temp, data, count, &done)) != win::kSuccess ||
             done != count) {
    code = err::kFileWrite;
    line = kLineStagedWrite;
  } else if ((error = plat::FileSync(temp)) != win::kSuccess) {
    code = err::kFileFlush;
    line = kLineStagedFlush;
  } else if ((error = plat::FileMoveOver(staged.c_str(), path)) != win::kSuccess) {
    code = err::kFileRename;
    line = kLineStagedMove;
  }
  if (code != 0) {
    plat::FileDeleteOpen(temp, staged.c_str());
    plat::FileClose(&temp);
    return FailWithPath(code, error, line, path, err);
  }
  plat::FileClose(&file->file);
  file->file = temp;
  return 1;
}

int FileRemoveOpen(StoreHandle handle, std::uint32_t type, const char* folder, const char* name,
                   ErrorRecord* err) {
  FileStoreHandle* file = AsFile(handle);
  char16_t path[kStorePathCapacity];
  if (!BuildStoragePath(path, kStorePathCapacity, type, folder, name, err)) return 0;
  const std::uint32_t error = plat::FileDeleteOpen(file->file, path);
  // A name that no longer holds this file has nothing of it left to delete.
  if (error != win::kSuccess && error != win::kFileNotFound) {
    return FailWithPath(err::kFileDelete, error, kLineDeleteOpen, path, err);
  }
  return 1;
}

}  // namespace

int FileStoreFillTable(StoreIoTable* table, ErrorRecord* /*err*/) {
  *table = StoreIoTable{
      .open = FileOpen,
      .seek = FileSeek,
      .tell = FileTell,
      .read = FileRead,
      .write = FileWrite,
      .close = FileClose,
      .size = FileSize,
      .set_size = FileSetSize,
      .flush = FileFlush,
      .remove = FileRemove,
      .rename = FileRename,
      .set_attributes = FileSetAttributes,
      .open_by_name = FileOpenByName,
      .remove_by_name = FileRemoveByName,
      .information = FileInformation,
      .replace = FileReplace,
      .remove_open = FileRemoveOpen,
      .open_existing_by_name = FileOpenExistingByName,
  };
  return 1;
}
