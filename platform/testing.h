// Test seams of the platform layer. Production code never calls these.
#pragma once

namespace plat::testing {

// Lets `successes` more heap allocations succeed, then fails every one (ENOMEM) until
// called again; a negative count turns the failures off.
void FailHeapAfter(long successes);

// Scope guard for FailHeapAfter.
class HeapFailureScope {
 public:
  explicit HeapFailureScope(long successes) { FailHeapAfter(successes); }
  ~HeapFailureScope() { FailHeapAfter(-1); }
  HeapFailureScope(const HeapFailureScope&) = delete;
  HeapFailureScope& operator=(const HeapFailureScope&) = delete;
};

}  // namespace plat::testing
