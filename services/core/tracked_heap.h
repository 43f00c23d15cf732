// The tracked heap: every block of the plain-function layers, counted. Every block carries an
// 8-byte header {size, serial}; the process-wide counters are exact at every moment. It
// reports nothing itself, so that the error record can take its memory from here: the tracked
// allocator (tracked_alloc.h) turns a failure into an error.
// Not thread-safe: used only under the entry lock.
#pragma once

#include <cstdint>

// Called with the block's serial and size on every allocation / release.
using TrackedHook = void (*)(std::uint32_t serial, std::uint32_t size);

// A new block of `size` bytes (zero-filled when asked), or null with the C runtime's error
// number in *error (when given; left alone on success). A size that leaves no room for the
// header is an exhausted heap.
void* TrackedHeapAlloc(std::uint32_t size, bool zero, std::uint32_t* error);
// Grows a block of TrackedHeapAlloc from its size to `size` bytes (more than it has), keeping
// its bytes and zero-filling the new ones when asked. It is counted exactly as a new block of
// `size` bytes followed by the release of the old one: bytes in use and the peak move as for
// that pair, and the hooks see the allocation under a new serial, then the release under the
// old serial. The bytes often stay where they are; when they must move, room for `room` bytes
// is taken (never less than `size`), so that later growth finds it. Null with the error number
// in *error on failure, the block unchanged.
void* TrackedHeapGrow(void* block, std::uint32_t size, std::uint32_t room, bool zero,
                      std::uint32_t* error);
// Releases a block from TrackedHeapAlloc or TrackedAlloc*; null is ignored.
void TrackedFree(void* block);
// The size the block was allocated with; 0 for null.
std::uint32_t TrackedBlockSize(const void* block);

// Install a hook (or none) and return the previous one.
TrackedHook TrackedSetAllocHook(TrackedHook hook);
TrackedHook TrackedSetFreeHook(TrackedHook hook);

std::uint32_t TrackedGetBytesInUse();
std::uint32_t TrackedGetPeakBytes();
