#include "services/core/tracked_alloc.h"

#include "services/core/error_codes.h"
#include "services/core/error_record.h"

namespace {

void* Allocate(std::uint32_t size, bool zero, std::uint16_t line, ErrorRecord* err) {
  std::uint32_t error_number = 0;
  void* block = TrackedHeapAlloc(size, zero, &error_number);
  if (block == nullptr) ErrSetCallout(err, err::kOutOfMemory, error_number, unit::kHeap, line);
  return block;
}

}  // namespace

void* TrackedAlloc(std::uint32_t size, ErrorRecord* err) {
  return Allocate(size, false, 6001, err);
}

void* TrackedAllocZero(std::uint32_t size, ErrorRecord* err) {
  return Allocate(size, true, 6002, err);
}
