#include "platform/heap.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

namespace plat {
namespace {

long heap_failure_countdown = -1;  // < 0: never fail
long heap_failures_left = -1;      // once the countdown is over; < 0: no end

// Larger blocks are refused.
std::size_t heap_limit = static_cast<std::size_t>(-1);

static_assert(ENOMEM == kHeapExhausted);

// The last large block freed is kept for the next large allocation it can hold. Requests and
// their batches are built in a block or two of their own size, one call after another; freed
// to the C runtime, such blocks go back to the system (unmapped, or trimmed off the top of the
// heap), and the next call faults every page of them in again. One block, of bounded size,
// is all that is kept: the process's own malloc settings are left alone.
constexpr std::size_t kKeptFrom = std::size_t{64} << 10;
constexpr std::size_t kKeptUpTo = std::size_t{16} << 20;
std::atomic<void*> kept_block{nullptr};

struct KeptBlockRelease {
  ~KeptBlockRelease() { std::free(kept_block.exchange(nullptr)); }
} kept_block_release;

// The kept block when it holds `size` bytes without wasting most of itself, else null.
void* TakeKept(std::size_t size) {
  if (size < kKeptFrom || kept_block.load(std::memory_order_relaxed) == nullptr) return nullptr;
  void* block = kept_block.exchange(nullptr);
  if (block == nullptr) return nullptr;
  const std::size_t usable = malloc_usable_size(block);
  if (usable >= size && usable / 4 <= size) return block;
  std::free(kept_block.exchange(block));
  return nullptr;
}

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
  if (void* kept = TakeKept(size)) {
    if (zero) std::memset(kept, 0, size);
    return kept;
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
  const std::size_t usable = malloc_usable_size(block);
  if (usable >= size) return block;
  if (room < size || room > heap_limit) room = size;
  if (void* kept = TakeKept(size)) {
    std::memcpy(kept, block, usable);
    std::free(block);
    return kept;
  }
  errno = 0;
  void* moved = std::realloc(block, room);
  if (moved == nullptr && room > size) moved = std::realloc(block, size);  // the spare room only
  if (moved == nullptr && error != nullptr) {
    *error = errno != 0 ? static_cast<std::uint32_t>(errno) : kHeapExhausted;
  }
  return moved;
}

void HeapFree(void* block) {
  if (block != nullptr) {
    const std::size_t usable = malloc_usable_size(block);
    if (usable >= kKeptFrom && usable <= kKeptUpTo) block = kept_block.exchange(block);
  }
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
