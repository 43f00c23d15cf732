// The process heap under the tracked allocator.
#pragma once

#include <cstddef>

namespace plat {

// A block of `size` bytes (zero-filled when asked), or null with errno set.
void* HeapAlloc(std::size_t size, bool zero);
void HeapFree(void* block);

}  // namespace plat
