// The tracked allocator: all memory of the plain-function layers. Every block carries an
// 8-byte header {size, serial}; the process-wide counters are exact at every moment.
// Not thread-safe: used only under the entry lock.
#pragma once

#include <cstdint>

struct ErrorRecord;

// Called with the block's serial and size on every allocation / release.
using TrackedHook = void (*)(std::uint32_t serial, std::uint32_t size);

// A new block of `size` bytes, or null with 0x73000021 (unit 0x4005) in `err`.
void* TrackedAlloc(std::uint32_t size, ErrorRecord* err);
void* TrackedAllocZero(std::uint32_t size, ErrorRecord* err);
// Releases a block from TrackedAlloc*; null is ignored.
void TrackedFree(void* block);
// The size the block was allocated with; 0 for null.
std::uint32_t TrackedBlockSize(const void* block);

// Install a hook (or none) and return the previous one.
TrackedHook TrackedSetAllocHook(TrackedHook hook);
TrackedHook TrackedSetFreeHook(TrackedHook hook);

std::uint32_t TrackedGetBytesInUse();
std::uint32_t TrackedGetPeakBytes();
