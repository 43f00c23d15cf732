// The tracked allocator: the tracked heap's blocks with their failures reported in an error
// record. Blocks are released with TrackedFree; the counters and hooks are the heap's.
#pragma once

#include <cstdint>

#include "services/core/tracked_heap.h"

struct ErrorRecord;

// Reports a failed allocation: 0x73000021 with the runtime error number, unit 0x4005.
void TrackedAllocFailed(ErrorRecord* err, std::uint32_t error_number, std::uint16_t line);

// A new block of `size` bytes, or null with 0x73000021 (unit 0x4005) in `err`. Inline, so
// that an allocation costs no more calls than the heap's own.
inline void* TrackedAlloc(std::uint32_t size, ErrorRecord* err) {
  std::uint32_t error_number = 0;
  void* block = TrackedHeapAlloc(size, false, &error_number);
  if (block == nullptr) TrackedAllocFailed(err, error_number, 6001);
  return block;
}

inline void* TrackedAllocZero(std::uint32_t size, ErrorRecord* err) {
  std::uint32_t error_number = 0;
  void* block = TrackedHeapAlloc(size, true, &error_number);
  if (block == nullptr) TrackedAllocFailed(err, error_number, 6002);
  return block;
}

// TrackedHeapGrow with the new bytes zero-filled, its failure reported as TrackedAllocZero's.
inline void* TrackedGrowZero(void* block, std::uint32_t size, std::uint32_t room,
                             ErrorRecord* err) {
  std::uint32_t error_number = 0;
  void* grown = TrackedHeapGrow(block, size, room, true, &error_number);
  if (grown == nullptr) TrackedAllocFailed(err, error_number, 6002);
  return grown;
}
