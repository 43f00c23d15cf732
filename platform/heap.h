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

// Test seams: production code never calls these.
namespace plat::testing {

// Lets `successes` more heap allocations succeed, then fails the next `failures` of them
// (ENOMEM; every one until called again when negative); a negative `successes` turns the
// failures off.
void FailHeapAfter(long successes, long failures = -1);

// Scope guard for FailHeapAfter.
class HeapFailureScope {
 public:
  explicit HeapFailureScope(long successes, long failures = -1) {
    FailHeapAfter(successes, failures);
  }
  ~HeapFailureScope() { FailHeapAfter(-1); }
  HeapFailureScope(const HeapFailureScope&) = delete;
  HeapFailureScope& operator=(const HeapFailureScope&) = delete;
};

// Refuses every heap block of more than `bytes` (ENOMEM), as a heap that cannot meet the
// request would; SIZE_MAX, the start value, refuses none.
void LimitHeap(std::size_t bytes);

}  // namespace plat::testing
