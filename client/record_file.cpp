#include "client/record_file.h"

#include <algorithm>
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

// Reads the open file through a block of its bytes, so that a walk over many small records
// reads the file once rather than once per record; a record larger than the block is read on
// its own.
class FileWindow {
 public:
  static constexpr std::uint32_t kBlock = 16384;

  FileWindow(XmlStore* store, std::uint32_t file_size) : store_(store), file_size_(file_size) {}
  ~FileWindow() { TrackedFree(large_); }
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // The `count` bytes at `offset`, which the caller has checked lie within the file, valid
  // until the next call; null when they cannot be read.
  const std::uint8_t* Bytes(std::uint64_t offset, std::uint32_t count, ErrorRecord* err) {
    if (offset >= start_ && offset + count <= start_ + filled_) return block_ + (offset - start_);
    if (count > sizeof block_) return Large(offset, count, err);
    const std::uint64_t left = file_size_ - offset;
    const auto fill = static_cast<std::uint32_t>(left < sizeof block_ ? left : sizeof block_);
    filled_ = 0;
    if (!Read(offset, block_, fill, err)) return nullptr;
    start_ = offset;
    filled_ = fill;
    return block_;
  }

  // The data length of the header at `offset`, when a whole header lies there. Read without
  // an error record: the end of the file is where the walks that ask this stop.
  bool At(std::uint64_t offset, std::uint32_t* length) {
    if (offset + kRecordHeaderSize > file_size_) return false;
    const std::uint8_t* header = Bytes(offset, kRecordHeaderSize, nullptr);
    if (header == nullptr) return false;
    *length = LoadLe32(header + 4);
    return true;
  }

 private:
  int Read(std::uint64_t offset, std::uint8_t* to, std::uint32_t count, ErrorRecord* err) {
    return store_->io.seek(store_->file, static_cast<std::uint32_t>(offset), kSeekStart, err) &&
           store_->io.read(store_->file, to, count, err);
  }

  const std::uint8_t* Large(std::uint64_t offset, std::uint32_t count, ErrorRecord* err) {
    TrackedFree(large_);
    large_ = static_cast<std::uint8_t*>(TrackedAlloc(count, err));
    if (large_ == nullptr || !Read(offset, large_, count, err)) return nullptr;
    return large_;
  }

  XmlStore* store_;
  std::uint32_t file_size_;
  std::uint64_t start_ = 0;
  std::uint32_t filled_ = 0;
  std::uint8_t* large_ = nullptr;
  std::uint8_t block_[kBlock];
};

// A digest of a record's bytes, by which a drop knows the records a batch took: xxHash64 with
// seed 0. A drop mistakes another record for one it took only when the two have the same size
// and digest at the same place, which records that are not made to collide (the library writes
// them; whoever can write the file can delete it anyway) meet about once in 2^64 comparisons.
// Digests never leave the process. Its four lanes keep four multiplications in flight, which
// a batch of many records pays for on every byte.
std::uint64_t Digest(const std::uint8_t* bytes, std::uint32_t count) {
  constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
  constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
  constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;
  const auto rotate = [](std::uint64_t value, int bits) {
    return value << bits | value >> (64 - bits);
  };
  const auto load64 = [bytes](std::uint32_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    return word;
  };
  const auto round = [&rotate](std::uint64_t lane, std::uint64_t word) {
    return rotate(lane + word * kPrime2, 31) * kPrime1;
  };
  std::uint32_t at = 0;
  std::uint64_t hash = 0;
  if (count >= 32) {
    std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    for (; at + 32 <= count; at += 32) {
      for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], load64(at + 8 * i));
    }
    hash = rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) + rotate(lanes[3], 18);
    for (const std::uint64_t lane : lanes) hash = (hash ^ round(0, lane)) * kPrime1 + kPrime4;
  } else {
    hash = kPrime5;
  }
  hash += count;
  for (; at + 8 <= count; at += 8)
    hash = rotate(hash ^ round(0, load64(at)), 27) * kPrime1 + kPrime4;
  if (at + 4 <= count) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + at, 4);
    hash = rotate(hash ^ (word * kPrime1), 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < count; ++at) hash = rotate(hash ^ (bytes[at] * kPrime5), 11) * kPrime1;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  return hash ^ (hash >> 32);
}

// Where the first record header lies at or after `from` and before `limit`: "ZYKP", a length
// that is not 0 and 12 zero bytes; `limit` when there is none. 0 when the file cannot be read.
int FindHeader(FileWindow* window, std::uint64_t from, std::uint64_t limit, std::uint64_t file_size,
               std::uint64_t* found, ErrorRecord* err) {
  static constexpr std::uint8_t kZeros[12] = {};
  std::uint64_t at = from;
  while (at < limit && at + kRecordHeaderSize <= file_size) {
    const std::uint64_t left = file_size - at;
    const auto count =
        static_cast<std::uint32_t>(left < FileWindow::kBlock ? left : FileWindow::kBlock);
    const std::uint8_t* bytes = window->Bytes(at, count, err);
    if (bytes == nullptr) return 0;
    // The headers that lie whole in these bytes; a later one is looked for in the next piece.
    const std::uint64_t last = std::min<std::uint64_t>(at + count - kRecordHeaderSize, limit - 1);
    const std::uint8_t* end = bytes + (last - at) + 1;
    for (const std::uint8_t* p = bytes;
         (p = static_cast<const std::uint8_t*>(std::memchr(p, kMagic[0], end - p))) != nullptr;
         ++p) {
      if (std::memcmp(p, kMagic, sizeof kMagic) == 0 && LoadLe32(p + 4) != 0 &&
          std::memcmp(p + 8, kZeros, sizeof kZeros) == 0) {
        *found = at + static_cast<std::uint64_t>(p - bytes);
        return 1;
      }
    }
    at = last + 1;
  }
  *found = limit;
  return 1;
}

int Mark(RecordBatch* batch, const std::uint8_t* bytes, std::uint32_t size, ErrorRecord* err) {
  if (batch->count == batch->capacity) {
    const std::uint32_t capacity = batch->capacity < 8 ? 16 : batch->capacity * 2;
    if (capacity > UINT32_MAX / sizeof(RecordMark)) {
      return ErrSetCallout(err, err::kOutOfMemory, 0, unit::kXmlStorage, kLineTooLarge);
    }
    auto* marks = static_cast<RecordMark*>(
        TrackedAlloc(static_cast<std::uint32_t>(capacity * sizeof(RecordMark)), err));
    if (marks == nullptr) return 0;
    if (batch->count != 0) std::memcpy(marks, batch->marks, batch->count * sizeof(RecordMark));
    TrackedFree(batch->marks);
    batch->marks = marks;
    batch->capacity = capacity;
  }
  batch->marks[batch->count++] = RecordMark{Digest(bytes, size), size};
  return 1;
}

// The operation's result, with the file closed.
int Finish(XmlStore* store, int result, ErrorRecord* err) {
  if (!StoreFileClose(store, err)) result = 0;
  return result;
}

// Opens the store's file for an operation and reads its size; a size that cannot be read
// closes it again. Finish ends the operation.
int OpenRecords(XmlStore* store, std::uint32_t* file_size, ErrorRecord* err) {
  if (!StoreFileOpen(store, err)) return 0;
  if (!StoreFileSize(store, file_size, err)) return Finish(store, 0, err);
  return 1;
}

// What ended a walk over the record headers.
enum class WalkEnd { kStopped, kZeroLength, kFileEnd };

// Hands each record header from the front of the file to `visit` (its index, its offset and
// its data length), until `visit` returns false, a header has data length 0 or no whole
// header is left.
template <typename Visit>
WalkEnd ForEachHeader(FileWindow* window, Visit visit) {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  for (std::uint32_t index = 0;; ++index) {
    if (!window->At(offset, &length)) return WalkEnd::kFileEnd;
    if (length == 0) return WalkEnd::kZeroLength;
    if (!visit(index, offset, length)) return WalkEnd::kStopped;
    offset += kRecordHeaderSize + static_cast<std::uint64_t>(length);
  }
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

// Drops the bytes before `offset` by writing the rest as the whole new file; nothing left
// deletes it.
int DropBefore(XmlStore* store, std::uint64_t offset, std::uint32_t file_size, ErrorRecord* err) {
  if (offset == file_size) return StoreFileRemoveOpen(store, err);
  if (offset == 0) return 1;
  return KeepFrom(store, static_cast<std::uint32_t>(offset), file_size, err);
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
  std::uint32_t file_size = 0;
  if (!OpenRecords(store, &file_size, err)) return 0;
  FileWindow window(store, file_size);
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  const WalkEnd end = ForEachHeader(
      &window, [&](std::uint32_t index, std::uint64_t record_offset, std::uint32_t record_length) {
        if (index != store->record_index) return true;
        offset = record_offset;
        length = record_length;
        return false;
      });
  if (end != WalkEnd::kStopped) return Finish(store, 0, err);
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

void RecordBatchClear(RecordBatch* batch) {
  TrackedFree(batch->marks);
  *batch = RecordBatch{};
}

int TakeRecords(XmlStore* store, void* context, RecordVisitFn visit, RecordBatch* batch,
                ErrorRecord* err) {
  RecordBatchClear(batch);
  std::uint32_t file_size = 0;
  if (!OpenRecords(store, &file_size, err)) return 0;
  FileWindow window(store, file_size);
  std::uint64_t offset = 0;
  std::uint32_t intact = 0;
  int result = 1;
  while (result && offset < file_size) {
    // Where a damaged record ends at the latest.
    std::uint64_t limit = file_size;
    if (offset + kRecordHeaderSize <= file_size) {
      const std::uint8_t* header = window.Bytes(offset, kRecordHeaderSize, err);
      if (header == nullptr) {
        result = 0;
        break;
      }
      const std::uint32_t length = LoadLe32(header + 4);
      if (length == 0) break;
      if (offset + kRecordHeaderSize + length <= file_size) {
        const std::uint32_t size = kRecordHeaderSize + length;
        const std::uint8_t* record = window.Bytes(offset, size, err);
        std::uint32_t verdict = kRecordTake;
        if (record == nullptr ||
            !visit(context, record + kRecordHeaderSize, length, &verdict, err)) {
          result = 0;
          break;
        }
        if (verdict == kRecordStop) break;
        if (verdict == kRecordTake) {
          result = Mark(batch, record, size, err);
          ++intact;
          offset += size;
          continue;
        }
        limit = offset + size;
      }
    }
    std::uint64_t next = 0;
    const std::uint8_t* damaged = nullptr;
    result = FindHeader(&window, offset + 1, limit, file_size, &next, err) &&
             (damaged = window.Bytes(offset, static_cast<std::uint32_t>(next - offset), err)) !=
                 nullptr &&
             Mark(batch, damaged, static_cast<std::uint32_t>(next - offset), err);
    offset = next;
  }
  // Damaged records alone would stand in front of every later batch: they go now, up to
  // where the walk ended.
  if (result && intact == 0 && batch->count != 0) {
    result = DropBefore(store, offset, file_size, err);
    RecordBatchClear(batch);
  }
  if (!result) RecordBatchClear(batch);
  return Finish(store, result, err);
}

int DropTakenRecords(XmlStore* store, const RecordBatch* batch, std::uint32_t* dropped,
                     std::uint32_t* left, ErrorRecord* err) {
  *dropped = 0;
  *left = 0;
  std::uint32_t file_size = 0;
  if (!OpenRecords(store, &file_size, err)) return 0;
  FileWindow window(store, file_size);
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  for (; count < batch->count; ++count) {
    const RecordMark& mark = batch->marks[count];
    if (offset + mark.size > file_size) break;
    const std::uint8_t* bytes = window.Bytes(offset, mark.size, err);
    if (bytes == nullptr) return Finish(store, 0, err);
    if (Digest(bytes, mark.size) != mark.digest) break;
    offset += mark.size;
  }
  const auto kept = static_cast<std::uint32_t>(file_size - offset);
  // Also an empty file, which the open may have made, goes.
  const int result = DropBefore(store, offset, file_size, err);
  if (result) {
    *dropped = count;
    *left = kept;
  }
  return Finish(store, result, err);
}

int DropLeadingRecords(XmlStore* store, ErrorRecord* err) {
  const std::uint32_t drop = store->records_to_drop;
  if (drop == 0) return 1;
  std::uint32_t file_size = 0;
  if (!OpenRecords(store, &file_size, err)) return 0;
  FileWindow window(store, file_size);
  std::uint64_t kept = 0;
  const WalkEnd end =
      ForEachHeader(&window, [&](std::uint32_t index, std::uint64_t offset, std::uint32_t) {
        kept = offset;
        return index < drop;
      });
  // The file ends within the records to drop: they all go, and the file with them.
  if (end == WalkEnd::kFileEnd) return Finish(store, StoreFileRemoveOpen(store, err), err);
  if (end == WalkEnd::kZeroLength) return Finish(store, 0, err);
  return Finish(store, KeepFrom(store, static_cast<std::uint32_t>(kept), file_size, err), err);
}

int CountRecords(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  *out = nullptr;
  XmlStoreResultList* list = nullptr;
  if (!CreateResultList(nullptr, &list, err)) return 0;
  *out = list;
  std::uint32_t file_size = 0;
  if (!OpenRecords(store, &file_size, nullptr)) return 1;
  FileWindow window(store, file_size);
  std::uint32_t count = 0;
  ForEachHeader(&window, [&count](std::uint32_t, std::uint64_t, std::uint32_t) {
    ++count;
    return true;
  });
  list->count = count;
  StoreFileClose(store, nullptr);
  return 1;
}
