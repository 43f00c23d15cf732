#include "services/store/memory_io.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/heap.h"
#include "platform/win_error.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/store/current_session.h"
#include "services/store/memory_store.h"

namespace {

constexpr ErrorSite kSite{unit::kStoreIo};
constexpr ErrorSite kPathSite{unit::kStorePathBuild};
constexpr ErrorSite kHeapSite{unit::kHeap};

constexpr std::uint16_t kLineNoContext = 101;
constexpr std::uint16_t kLineShrinkTooFar = 118;
constexpr std::uint16_t kLineResizeMode = 129;
constexpr std::uint16_t kLineSeekStart = 145;
constexpr std::uint16_t kLineSeekCurrent = 154;
constexpr std::uint16_t kLineSeekEnd = 163;
constexpr std::uint16_t kLineSeekOrigin = 171;
constexpr std::uint16_t kLineRead = 198;
constexpr std::uint16_t kLineOpenMissing = 1030;
constexpr std::uint16_t kLineRenameMissing = 1016;
constexpr std::uint16_t kLineNameConversion = 1016;  // unit 0x4006, as the path builder
constexpr std::uint16_t kLineGrowth = 6005;          // unit 0x4005

MemoryStoreBuffer* AsFile(StoreHandle file) {
  return static_cast<MemoryStoreBuffer*>(file);
}

// Makes room for at least `needed` bytes, growing by half when that is more, and keeps the
// first `keep`; the new bytes are zero, so that the bytes past the size stay zero. The file is
// unchanged on failure.
int Grow(MemoryStoreBuffer* file, std::uint64_t needed, std::uint32_t keep, ErrorRecord* err) {
  const std::uint64_t by_half = (3 * static_cast<std::uint64_t>(file->capacity) + 3) / 2;
  std::uint32_t error_number = 0;
  void* data = GrowByteBlock(file->data, &file->capacity, keep, needed, by_half,
                             ByteHeap::kPlatformZeroed, &error_number);
  if (data == nullptr) return kHeapSite.Callout(err::kOutOfMemory, error_number, kLineGrowth, err);
  file->data = static_cast<std::uint8_t*>(data);
  return 1;
}

// Clears the bytes between a smaller new size and the old one.
void Truncate(MemoryStoreBuffer* file, std::uint32_t size) {
  if (size < file->size) std::memset(file->data + size, 0, file->size - size);
  file->size = size;
}

void Empty(MemoryStoreBuffer* file) {
  if (file->data != nullptr) std::memset(file->data, 0, file->capacity);
  file->size = 0;
}

void Rewind(MemoryStoreBuffer* file, std::uint32_t type, std::uint32_t id) {
  file->position = 0;
  if (file->size == 0) {
    file->store_type = type;
    file->store_id = id;
  }
}

// The key of a file opened by name, see the header.
int FileName(std::uint32_t type, const char* name, std::string* out, ErrorRecord* err) {
  if (name != nullptr) {
    // Refused as the file implementation's path builder refuses it.
    std::u16string wide;
    if (const auto error = StoreTextToWide(name, kStoreTextLimit, &wide)) {
      return kPathSite.Callout(err::kPathGeneration, error, kLineNameConversion, err);
    }
  }
  // The same file as on disk: only the types that take a name are named by the caller.
  const StoreTypeRow* row = StoreTypeRowOf(type);
  const bool named = row != nullptr && row->takes_name;
  *out = named && name != nullptr ? name : StoreTypeName(type);
  if (named) *out += row->name_extension;
  return 1;
}

// The session's memory file of (type, id), made empty when there is none yet.
int SessionFile(std::uint32_t type, std::uint32_t id, MemoryStoreBuffer** file, ErrorRecord* err) {
  try {
    *file = SessionGetMemoryFile(type, id);
  } catch (const std::bad_alloc&) {
    return kHeapSite.Callout(err::kOutOfMemory, plat::kHeapExhausted, kLineGrowth, err);
  }
  if (*file == nullptr) return kSite.Fail(err::kNoActiveContext, kLineNoContext, err);
  return 1;
}

int MemOpen(StoreHandle* out, std::uint32_t type, std::uint32_t id, ErrorRecord* err) {
  *out = nullptr;
  MemoryStoreBuffer* file = nullptr;
  if (!SessionFile(type, id, &file, err)) return 0;
  Rewind(file, type, id);
  *out = file;
  return 1;
}

int MemOpenByName(StoreHandle* out, std::uint32_t type, const char* /*folder*/, const char* name,
                  ErrorRecord* err) {
  *out = nullptr;
  std::string file_name;
  if (!FileName(type, name, &file_name, err)) return 0;
  MemoryStore* store = SessionGetMemoryStore();
  if (store == nullptr) return kSite.Fail(err::kNoActiveContext, kLineNoContext, err);
  MemoryStoreBuffer* file = nullptr;
  try {
    file = store->GetOrCreateNamed(type, file_name);
  } catch (const std::bad_alloc&) {
    return kHeapSite.Callout(err::kOutOfMemory, plat::kHeapExhausted, kLineGrowth, err);
  }
  Rewind(file, type, kStoreIdByName);
  *out = file;
  return 1;
}

int MemOpenExistingByName(StoreHandle* out, std::uint32_t type, const char* /*folder*/,
                          const char* name, ErrorRecord* err) {
  *out = nullptr;
  std::string file_name;
  if (!FileName(type, name, &file_name, err)) return 0;
  MemoryStore* store = SessionGetMemoryStore();
  if (store == nullptr) return kSite.Fail(err::kNoActiveContext, kLineNoContext, err);
  MemoryStoreBuffer* file = store->FindNamed(type, file_name);
  if (file == nullptr) {
    return kSite.Callout(err::kFileOpen, win::kFileNotFound, kLineOpenMissing, err);
  }
  Rewind(file, type, kStoreIdByName);
  *out = file;
  return 1;
}

int MemSeek(StoreHandle handle, std::uint32_t offset, std::uint32_t origin, ErrorRecord* err) {
  MemoryStoreBuffer* file = AsFile(handle);
  std::int64_t position = 0;
  std::uint16_t line = 0;
  switch (origin) {
    case kSeekStart:
      position = offset;
      line = kLineSeekStart;
      break;
    case kSeekCurrent:
      position = static_cast<std::int64_t>(file->position) + offset;
      line = kLineSeekCurrent;
      break;
    case kSeekEnd:
      position = static_cast<std::int64_t>(file->size) - offset;
      line = kLineSeekEnd;
      break;
    default:
      return kSite.Callout(err::kUnexpectedEnum, origin, kLineSeekOrigin, err);
  }
  if (position < 0 || position > file->size) {
    return kSite.Callout(err::kFileSeek, line, err);
  }
  file->position = static_cast<std::uint32_t>(position);
  return 1;
}

int MemTell(StoreHandle handle, std::uint32_t* position, ErrorRecord* /*err*/) {
  *position = AsFile(handle)->position;
  return 1;
}

int MemRead(StoreHandle handle, void* buffer, std::uint32_t count, ErrorRecord* err) {
  MemoryStoreBuffer* file = AsFile(handle);
  if (static_cast<std::uint64_t>(file->position) + count > file->size) {
    return kSite.Callout(err::kFileRead, kLineRead, err);
  }
  if (count > 0) std::memcpy(buffer, file->data + file->position, count);
  file->position += count;
  return 1;
}

int MemWrite(StoreHandle handle, const void* data, std::uint32_t count, ErrorRecord* err) {
  MemoryStoreBuffer* file = AsFile(handle);
  const std::uint64_t end = static_cast<std::uint64_t>(file->position) + count;
  if (end > file->capacity &&
      !Grow(file, static_cast<std::uint64_t>(file->capacity) + count, file->size, err)) {
    return 0;
  }
  if (count > 0) std::memcpy(file->data + file->position, data, count);
  file->dirty = 1;
  file->position = static_cast<std::uint32_t>(end);
  if (file->position > file->size) file->size = file->position;
  return 1;
}

int MemClose(StoreHandle* handle, ErrorRecord* /*err*/) {
  if (handle != nullptr) *handle = nullptr;
  return 1;
}

int MemSize(StoreHandle handle, std::uint32_t* size, ErrorRecord* /*err*/) {
  *size = AsFile(handle)->size;
  return 1;
}

int MemSetSize(StoreHandle handle, std::uint32_t n, std::uint32_t mode, ErrorRecord* err) {
  MemoryStoreBuffer* file = AsFile(handle);
  std::uint64_t size = 0;
  switch (mode) {
    case kSizeSet:
      size = n;
      break;
    case kSizeGrow:
      size = static_cast<std::uint64_t>(file->size) + n;
      break;
    case kSizeShrink:
      if (n > file->size) return kSite.Callout(err::kFileResize, kLineShrinkTooFar, err);
      size = file->size - n;
      break;
    default:
      return kSite.Callout(err::kUnexpectedEnum, mode, kLineResizeMode, err);
  }
  if (size > file->capacity && !Grow(file, size, file->size, err)) return 0;
  // Growing within the capacity shows bytes that are zero already.
  if (size < file->size) {
    Truncate(file, static_cast<std::uint32_t>(size));
  } else {
    file->size = static_cast<std::uint32_t>(size);
  }
  return 1;
}

int MemFlush(StoreHandle /*handle*/, ErrorRecord* /*err*/) {
  return 1;
}

int MemRemove(std::uint32_t type, std::uint32_t id, std::uint32_t* was_missing, ErrorRecord* err) {
  MemoryStoreBuffer* file = nullptr;
  if (!SessionFile(type, id, &file, err)) return 0;
  Empty(file);
  if (was_missing != nullptr) *was_missing = 1;
  return 1;
}

int MemRemoveByName(std::uint32_t type, const char* /*folder*/, const char* name,
                    std::uint32_t* was_missing, ErrorRecord* err) {
  std::string file_name;
  if (!FileName(type, name, &file_name, err)) return 0;
  MemoryStore* store = SessionGetMemoryStore();
  if (store == nullptr) return kSite.Fail(err::kNoActiveContext, kLineNoContext, err);
  // A file that was never opened stays absent rather than being made to delete it.
  if (MemoryStoreBuffer* file = store->FindNamed(type, file_name)) Empty(file);
  if (was_missing != nullptr) *was_missing = 1;
  return 1;
}

int MemRename(const char* old_path, const char* new_path, ErrorRecord* err) {
  std::u16string from;
  std::u16string to;
  if (!StoreRenamePaths(old_path, new_path, &from, &to, err)) return 0;
  MemoryStore* store = SessionGetMemoryStore();
  if (store == nullptr) return kSite.Fail(err::kNoActiveContext, kLineNoContext, err);
  bool moved = false;
  try {
    moved = store->RenameNamed(old_path, new_path);
  } catch (const std::bad_alloc&) {
    return kHeapSite.Callout(err::kOutOfMemory, plat::kHeapExhausted, kLineGrowth, err);
  }
  if (!moved) {
    return kSite.CalloutWithData(
        err::kFileRename, win::kFileNotFound, kLineRenameMissing, to.c_str(),
        static_cast<std::uint32_t>((to.size() + 1) * sizeof(char16_t)), err);
  }
  return 1;
}

int MemSetAttributes(const char* /*path*/, std::uint32_t /*attribute*/, ErrorRecord* /*err*/) {
  return 1;
}

int MemInformation(StoreHandle handle, std::uint32_t* size_high, std::uint32_t* size_low,
                   ErrorRecord* /*err*/) {
  if (size_high != nullptr) *size_high = 0;
  *size_low = AsFile(handle)->size;
  return 1;
}

// Nothing but this process sees a memory file, and a buffer that cannot grow leaves the
// file as it was: the new contents simply take the place of the old ones.
int MemReplace(StoreHandle handle, std::uint32_t /*type*/, const char* /*folder*/,
               const char* /*name*/, const void* data, std::uint32_t count, ErrorRecord* err) {
  MemoryStoreBuffer* file = AsFile(handle);
  if (count > file->capacity) {
    // Grown as writes grow a file, so that contents of about the same size find room; the old
    // contents are not kept.
    if (!Grow(file, count, 0, err)) return 0;
  } else {
    Truncate(file, 0);
  }
  if (count > 0) std::memcpy(file->data, data, count);
  file->size = count;
  file->position = count;
  file->dirty = 1;
  return 1;
}

int MemRemoveOpen(StoreHandle handle, std::uint32_t /*type*/, const char* /*folder*/,
                  const char* /*name*/, ErrorRecord* /*err*/) {
  Empty(AsFile(handle));
  return 1;
}

}  // namespace

int MemStoreFillTable(StoreIoTable* table, std::uint32_t /*unused*/, ErrorRecord* /*err*/) {
  *table = StoreIoTable{
      .open = MemOpen,
      .seek = MemSeek,
      .tell = MemTell,
      .read = MemRead,
      .write = MemWrite,
      .close = MemClose,
      .size = MemSize,
      .set_size = MemSetSize,
      .flush = MemFlush,
      .remove = MemRemove,
      .rename = MemRename,
      .set_attributes = MemSetAttributes,
      .open_by_name = MemOpenByName,
      .remove_by_name = MemRemoveByName,
      .information = MemInformation,
      .replace = MemReplace,
      .remove_open = MemRemoveOpen,
      .open_existing_by_name = MemOpenExistingByName,
  };
  return 1;
}
