// The tracked allocator: the tracked heap's blocks with their failures reported in an error
// record. Blocks are released with TrackedFree; the counters and hooks are the heap's.
#pragma once

#include <cstdint>

#include "services/core/tracked_heap.h"

struct ErrorRecord;

// A new block of `size` bytes, or null with 0x73000021 (unit 0x4005) in `err`.
void* TrackedAlloc(std::uint32_t size, ErrorRecord* err);
void* TrackedAllocZero(std::uint32_t size, ErrorRecord* err);
