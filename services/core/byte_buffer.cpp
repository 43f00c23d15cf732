#include "services/core/byte_buffer.h"

#include <cstring>

#include "platform/heap.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr std::uint16_t kLineSet = 39;
constexpr std::uint16_t kLineFree = 71;

}  // namespace

int BufferSet(ByteBuffer** buffer, std::uint8_t* data, std::uint32_t length, std::uint32_t capacity,
              ErrorRecord* err) {
  if (buffer == nullptr) return ErrSet(err, err::kInternalArgument, 0, unit::kByteBuffer, kLineSet);
  ByteBuffer* holder = *buffer;
  if (holder == nullptr) {
    holder = static_cast<ByteBuffer*>(TrackedAllocZero(sizeof(ByteBuffer), err));
    if (holder == nullptr) return 0;
    *buffer = holder;
  } else if (holder->data != data) {  // setting the held block again must not free it
    TrackedFree(holder->data);
  }
  holder->data = data;
  holder->length = length;
  holder->capacity = capacity;
  return 1;
}

int BufferFree(ByteBuffer** buffer, ErrorRecord* err) {
  if (buffer == nullptr || *buffer == nullptr) {
    return ErrSet(err, err::kBadParameter, 0, unit::kByteBuffer, kLineFree);
  }
  TrackedFree((*buffer)->data);
  TrackedFree(*buffer);
  *buffer = nullptr;
  return 1;
}

std::uint8_t* BufferGetData(const ByteBuffer* buffer) {
  return buffer == nullptr ? nullptr : buffer->data;
}

std::uint32_t BufferGetLength(const ByteBuffer* buffer) {
  return buffer == nullptr ? 0 : buffer->length;
}

void* GrowByteBlock(void* block, std::uint32_t* capacity, std::uint32_t keep, std::uint64_t needed,
                    std::uint64_t proposed, ByteHeap heap, std::uint32_t* error_number) {
  if (needed > UINT32_MAX) {
    *error_number = plat::kHeapExhausted;
    return nullptr;
  }
  std::uint64_t size = proposed < needed ? needed : proposed;
  if (size > UINT32_MAX) size = UINT32_MAX;
  const bool tracked = heap == ByteHeap::kTracked;
  void* grown = tracked ? TrackedHeapAlloc(static_cast<std::uint32_t>(size), false, error_number)
                        : plat::HeapAlloc(size, true, error_number);
  if (grown == nullptr) return nullptr;
  if (keep > 0) std::memcpy(grown, block, keep);
  if (tracked) {
    TrackedFree(block);
  } else {
    plat::HeapFree(block);
  }
  *capacity = static_cast<std::uint32_t>(size);
  return grown;
}
