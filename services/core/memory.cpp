#include "services/core/memory.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

void* CheckedAlloc(std::uint32_t size, bool zero, std::uint16_t zero_size_line,
                   std::uint16_t failure_line, ErrorRecord* err) {
  if (size == 0) {
    ErrSet(err, err::kInternalArgument, 0, unit::kMemory, zero_size_line);
    return nullptr;
  }
  void* block = zero ? TrackedAllocZero(size, err) : TrackedAlloc(size, err);
  if (block == nullptr && err != nullptr && err->code == 0) {
    ErrSet(err, err::kCalloutNoInfo, 0, unit::kMemory, failure_line);
  }
  return block;
}

}  // namespace

void* MemAlloc(std::uint32_t size, ErrorRecord* err) {
  return CheckedAlloc(size, false, 38, 33, err);
}

void* MemAllocZero(std::uint32_t size, ErrorRecord* err) {
  return CheckedAlloc(size, true, 62, 57, err);
}

void MemFree(void* block) {
  TrackedFree(block);
}

void MemWipeFree(void* block) {
  if (block == nullptr) return;
  // Volatile stores: the wipe must survive even though the block is freed right after.
  volatile auto* bytes = static_cast<volatile unsigned char*>(block);
  for (std::uint32_t i = 0, n = TrackedBlockSize(block); i < n; ++i) bytes[i] = 0xAA;
  TrackedFree(block);
}

void* MemCopy(void* destination, const void* source, std::uint32_t count) {
  if (destination != nullptr && source != nullptr && count != 0) {
    std::memmove(destination, source, count);
  }
  return destination;
}

void* MemFill(void* destination, std::uint8_t byte, std::uint32_t count) {
  if (destination != nullptr && count != 0) std::memset(destination, byte, count);
  return destination;
}

int MemCompare(const void* a, const void* b, std::uint32_t count) {
  if (count == 0 || (a == nullptr && b == nullptr)) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  int result = std::memcmp(a, b, count);
  return (result > 0) - (result < 0);
}

void* MemDup(const void* source, std::uint32_t count, ErrorRecord* err) {
  if (source == nullptr || count == 0) {
    ErrSet(err, err::kInternalArgument, 0, unit::kMemory, 134);
    return nullptr;
  }
  void* copy = MemAllocZero(count, err);
  return MemCopy(copy, source, count);
}
