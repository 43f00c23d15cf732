#include "client/store_file.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr std::uint32_t kConstraint = 0x73000001;
constexpr ErrorSite kSite{unit::kXmlStorage};

constexpr std::uint16_t kLineTooLarge = 10008;
constexpr std::uint16_t kLineNoOperation = 10009;

// Stores of the types that take a name keep their file name; the session's path names the
// others.
const char* FileNameOf(const XmlStore* store) {
  return store->file_name[0] != '\0' ? store->file_name : nullptr;
}

}  // namespace

int StoreFileOpen(XmlStore* store, ErrorRecord* err) {
  store->file = nullptr;
  if (store->io.open_by_name == nullptr) return kSite.Callout(kConstraint, kLineNoOperation, err);
  return store->io.open_by_name(&store->file, store->store_type, nullptr, FileNameOf(store), err);
}

int StoreFileClose(XmlStore* store, ErrorRecord* err) {
  if (store->file == nullptr) return 1;
  return store->io.close(&store->file, err);
}

int StoreFileSize(XmlStore* store, std::uint32_t* size, ErrorRecord* err) {
  *size = 0;
  return store->io.size(store->file, size, err);
}

int StoreFileReadAll(XmlStore* store, std::uint32_t size, char** text, ErrorRecord* err) {
  *text = nullptr;
  // The NUL must fit in 32 bits too.
  if (size == UINT32_MAX) {
    return kSite.Callout(err::kOutOfMemory, kLineTooLarge, err);
  }
  auto* buffer = static_cast<char*>(TrackedAlloc(size + 1, err));
  if (buffer == nullptr) return 0;
  if (!store->io.seek(store->file, 0, kSeekStart, err) ||
      !store->io.read(store->file, buffer, size, err)) {
    TrackedFree(buffer);
    return 0;
  }
  buffer[size] = '\0';
  *text = buffer;
  return 1;
}

int StoreFileReplace(XmlStore* store, const void* data, std::uint32_t count, ErrorRecord* err) {
  if (store->io.replace == nullptr) return kSite.Callout(kConstraint, kLineNoOperation, err);
  return store->io.replace(store->file, store->store_type, nullptr, FileNameOf(store), data, count,
                           err);
}

int StoreFileRemoveOpen(XmlStore* store, ErrorRecord* err) {
  if (store->io.remove_open == nullptr) return kSite.Callout(kConstraint, kLineNoOperation, err);
  return store->io.remove_open(store->file, store->store_type, nullptr, FileNameOf(store), err);
}
