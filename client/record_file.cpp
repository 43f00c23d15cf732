#include "client/record_file.h"

#include <cstring>

#include "client/store_file.h"
#include "client/store_results.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr char kMagic[4] = {'Z', 'Y', 'K', 'P'};
constexpr std::uint16_t kLineTooLarge = 10078;

std::uint32_t LoadLe32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void StoreLe32(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// Reads the headers of the open file through a block of its bytes, so that a walk over many
// small records reads the file once rather than once per record. Read without an error
// record: the end of the file is where every walk stops.
class HeaderWalk {
 public:
  HeaderWalk(XmlStore* store, std::uint32_t file_size) : store_(store), file_size_(file_size) {}

  // The data length of the header at `offset`, when a whole header lies there.
  bool At(std::uint64_t offset, std::uint32_t* length) {
    if (offset + kRecordHeaderSize > file_size_) return false;
    if (offset < start_ || offset + kRecordHeaderSize > start_ + filled_) {
      const std::uint64_t left = file_size_ - offset;
      const auto count = static_cast<std::uint32_t>(left < sizeof block_ ? left : sizeof block_);
      filled_ = 0;
      if (!store_->io.seek(store_->file, static_cast<std::uint32_t>(offset), kSeekStart, nullptr) ||
          !store_->io.read(store_->file, block_, count, nullptr)) {
        return false;
      }
      start_ = offset;
      filled_ = count;
    }
    *length = LoadLe32(block_ + (offset - start_) + 4);
    return true;
  }

 private:
  XmlStore* store_;
  std::uint32_t file_size_;
  std::uint64_t start_ = 0;
  std::uint32_t filled_ = 0;
  std::uint8_t block_[16384];
};

// The operation's result, with the file closed.
int Finish(XmlStore* store, int result, ErrorRecord* err) {
  if (!StoreFileClose(store, err)) result = 0;
  return result;
}

// Drops records by writing the bytes from `offset` on as the whole new file.
int KeepFrom(XmlStore* store, std::uint32_t offset, std::uint32_t file_size, ErrorRecord* err) {
  const std::uint32_t count = file_size - offset;
  auto* tail = static_cast<std::uint8_t*>(TrackedAlloc(count != 0 ? count : 1, err));
  if (tail == nullptr) return 0;
  int result = store->io.seek(store->file, offset, kSeekStart, err) &&
               store->io.read(store->file, tail, count, err) &&
               StoreFileReplace(store, tail, count, err);
  TrackedFree(tail);
  return result;
}

}  // namespace

int AppendRecordWithin(XmlStore* store, const void* data, std::uint32_t length, std::uint32_t limit,
                       std::uint32_t* refused, ErrorRecord* err) {
  *refused = 0;
  if (length > UINT32_MAX - kRecordHeaderSize) {
    return ErrSetCallout(err, err::kOutOfMemory, 0, unit::kXmlStorage, kLineTooLarge);
  }
  // One write: a process that dies while appending leaves no header without its data.
  auto* record = static_cast<std::uint8_t*>(TrackedAllocZero(kRecordHeaderSize + length, err));
  if (record == nullptr) return 0;
  std::memcpy(record, kMagic, sizeof kMagic);
  StoreLe32(record + 4, length);
  if (length != 0) std::memcpy(record + kRecordHeaderSize, data, length);
  int result = 0;
  if (StoreFileOpen(store, err)) {
    std::uint32_t size = 0;
    // A size that cannot be read is no reason to lose the record: it is appended unchecked.
    if (limit != 0 && StoreFileSize(store, &size, nullptr) &&
        (size > limit || length > limit - size)) {
      *refused = 1;
      result = size != 0 || StoreFileRemoveOpen(store, err);
    } else {
      result = store->io.seek(store->file, 0, kSeekEnd, err) &&
               store->io.write(store->file, record, kRecordHeaderSize + length, err);
    }
    result = Finish(store, result, err);
  }
  TrackedFree(record);
  return result;
}

int AppendRecord(XmlStore* store, const void* data, std::uint32_t length, ErrorRecord* err) {
  std::uint32_t refused = 0;
  return AppendRecordWithin(store, data, length, 0, &refused, err);
}

int ReadRecord(XmlStore* store, std::uint8_t** data, std::uint32_t* size, ErrorRecord* err) {
  *data = nullptr;
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t file_size = 0;
  if (!StoreFileSize(store, &file_size, err)) return Finish(store, 0, err);
  HeaderWalk walk(store, file_size);
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  for (std::uint32_t index = 0;; ++index) {
    if (!walk.At(offset, &length) || length == 0) return Finish(store, 0, err);
    if (index == store->record_index) break;
    offset += kRecordHeaderSize + static_cast<std::uint64_t>(length);
  }
  // A length running past the end of the file is no record: nothing is allocated for it.
  if (offset + kRecordHeaderSize + length > file_size) return Finish(store, 0, err);
  auto* bytes = static_cast<std::uint8_t*>(TrackedAlloc(length, err));
  if (bytes == nullptr) return Finish(store, 0, err);
  if (!store->io.seek(store->file, static_cast<std::uint32_t>(offset) + kRecordHeaderSize,
                      kSeekStart, err) ||
      !store->io.read(store->file, bytes, length, err)) {
    TrackedFree(bytes);
    return Finish(store, 0, err);
  }
  *data = bytes;
  *size = length + kRecordHeaderSize;
  return Finish(store, 1, err);
}

int ForEachRecord(XmlStore* store, void* context, RecordVisitFn visit, ErrorRecord* err) {
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t file_size = 0;
  if (!StoreFileSize(store, &file_size, err)) return Finish(store, 0, err);
  HeaderWalk walk(store, file_size);
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  std::uint32_t stop = 0;
  int result = 1;
  // A length running past the end of the file is no record: the walk ends before it.
  while (result && !stop && walk.At(offset, &length) && length != 0 &&
         offset + kRecordHeaderSize + length <= file_size) {
    auto* bytes = static_cast<std::uint8_t*>(TrackedAlloc(length, err));
    result = bytes != nullptr &&
             store->io.seek(store->file, static_cast<std::uint32_t>(offset) + kRecordHeaderSize,
                            kSeekStart, err) &&
             store->io.read(store->file, bytes, length, err) &&
             visit(context, bytes, length, &stop, err);
    TrackedFree(bytes);
    offset += kRecordHeaderSize + static_cast<std::uint64_t>(length);
  }
  return Finish(store, result, err);
}

int DropLeadingRecords(XmlStore* store, ErrorRecord* err) {
  const std::uint32_t drop = store->records_to_drop;
  if (drop == 0) return 1;
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t file_size = 0;
  if (!StoreFileSize(store, &file_size, err)) return Finish(store, 0, err);
  HeaderWalk walk(store, file_size);
  std::uint64_t offset = 0;
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t length = 0;
    // The file ends within the records to drop: they all go, and the file with them.
    if (!walk.At(offset, &length)) {
      return Finish(store, StoreFileRemoveOpen(store, err), err);
    }
    if (length == 0) return Finish(store, 0, err);
    if (index == drop) {
      return Finish(store, KeepFrom(store, static_cast<std::uint32_t>(offset), file_size, err),
                    err);
    }
    offset += kRecordHeaderSize + static_cast<std::uint64_t>(length);
  }
}

int CountRecords(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  *out = nullptr;
  XmlStoreResultList* list = nullptr;
  if (!CreateResultList(nullptr, &list, err)) return 0;
  *out = list;
  if (!StoreFileOpen(store, nullptr)) return 1;
  std::uint32_t file_size = 0;
  if (StoreFileSize(store, &file_size, nullptr)) {
    HeaderWalk walk(store, file_size);
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    while (walk.At(offset, &length) && length != 0) {
      ++list->count;
      offset += kRecordHeaderSize + static_cast<std::uint64_t>(length);
    }
  }
  StoreFileClose(store, nullptr);
  return 1;
}
