// The process heap under the tracked allocator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// The C runtime's error number for an exhausted heap (ENOMEM): what the allocators above
// report as the sub-code of a failed allocation.
inline constexpr std::uint32_t kHeapExhausted = 12;

// A block of `size` bytes (zero-filled when asked), or null with the C runtime's error number
// of the failure in *error (when given; left alone on success).
void* HeapAlloc(std::size_t size, bool zero, std::uint32_t* error = nullptr);
// Grows a block of HeapAlloc to hold at least `size` bytes, keeping its contents: the block
// itself when it already has that room, else the contents moved to a block of `room` bytes
// (at least `size`). On failure the block stays as it was and null comes back with the error
// number in *error. The tests' failure seam fails it as it fails an allocation.
void* HeapGrow(void* block, std::size_t size, std::size_t room, std::uint32_t* error = nullptr);
void HeapFree(void* block);

}  // namespace plat
