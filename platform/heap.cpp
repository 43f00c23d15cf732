#include "platform/heap.h"

#include <cerrno>
#include <cstdlib>

#include "platform/testing.h"

namespace plat {
namespace {

long heap_failure_countdown = -1;  // < 0: never fail

bool InjectedFailure() {
  if (heap_failure_countdown < 0) return false;
  if (heap_failure_countdown == 0) return true;
  --heap_failure_countdown;
  return false;
}

}  // namespace

void* HeapAlloc(std::size_t size, bool zero) {
  if (InjectedFailure()) {
    errno = ENOMEM;
    return nullptr;
  }
  errno = 0;
  void* block = zero ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr && errno == 0) errno = ENOMEM;
  return block;
}

void HeapFree(void* block) {
  std::free(block);
}

namespace testing {

void FailHeapAfter(long successes) {
  heap_failure_countdown = successes;
}

}  // namespace testing
}  // namespace plat
