#include "platform/heap.h"

#include <cerrno>
#include <cstdlib>

#include <malloc.h>

namespace plat {
namespace {

long heap_failure_countdown = -1;  // < 0: never fail
long heap_failures_left = -1;      // once the countdown is over; < 0: no end

// Larger blocks are refused.
std::size_t heap_limit = static_cast<std::size_t>(-1);

static_assert(ENOMEM == kHeapExhausted);

bool InjectedFailure() {
  if (heap_failure_countdown < 0) return false;
  if (heap_failure_countdown > 0) {
    --heap_failure_countdown;
    return false;
  }
  if (heap_failures_left == 0) {
    heap_failure_countdown = -1;
    return false;
  }
  if (heap_failures_left > 0) --heap_failures_left;
  return true;
}

}  // namespace

void* HeapAlloc(std::size_t size, bool zero, std::uint32_t* error) {
  if (InjectedFailure() || size > heap_limit) {
    if (error != nullptr) *error = kHeapExhausted;
    return nullptr;
  }
  errno = 0;
  void* block = zero ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr && error != nullptr) {
    *error = errno != 0 ? static_cast<std::uint32_t>(errno) : kHeapExhausted;
  }
  return block;
}

void* HeapGrow(void* block, std::size_t size, std::size_t room, std::uint32_t* error) {
  if (InjectedFailure() || size > heap_limit) {
    if (error != nullptr) *error = kHeapExhausted;
    return nullptr;
  }
  if (malloc_usable_size(block) >= size) return block;
  if (room < size || room > heap_limit) room = size;
  errno = 0;
  void* moved = std::realloc(block, room);
  if (moved == nullptr && room > size) moved = std::realloc(block, size);  // the spare room only
  if (moved == nullptr && error != nullptr) {
    *error = errno != 0 ? static_cast<std::uint32_t>(errno) : kHeapExhausted;
  }
  return moved;
}

void HeapFree(void* block) {
  std::free(block);
}

namespace testing {

void FailHeapAfter(long successes, long failures) {
  heap_failure_countdown = successes;
  heap_failures_left = failures;
}

void LimitHeap(std::size_t bytes) {
  heap_limit = bytes;
}

}  // namespace testing
}  // namespace plat
