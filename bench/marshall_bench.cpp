// The cost of one trip through marshall() and of the field codec. A trivial call (0x5c, the
// library version, on an open "QDX1" session) is measured against its floor in the same
// binary: a mutex, a hash-map find and a copy of the same request and reply bytes. The
// allocs counter is operator new calls per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "include/zykorin64.h"
#include "session/field_reader.h"
#include "session/field_writer.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Every allocation of the binary is counted; the benchmarks report the count per iteration.
// The replacement pairs malloc with free, which the compiler cannot see through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts the allocations made between its construction and Report().
class AllocationCount {
 public:
  AllocationCount() : start_(g_allocations.load()) {}
  void Report(benchmark::State& state) const {
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  std::uint64_t start_;
};

// Sends `request` in `buffer` and returns the first `n` bytes of the reply.
Bytes Exchange(const Bytes& request, Bytes& buffer) {
  std::copy(request.begin(), request.end(), buffer.begin());
  if (marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size())) != 0) {
    throw std::runtime_error("marshall failed");
  }
  return buffer;
}

std::uint16_t Read16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t Read32(const Bytes& b, std::size_t at) {
  return std::uint32_t{Read16(b, at)} << 16 | Read16(b, at + 2);
}

// A "QDX1" session opened once, and the 0x5c call request for it with its reply.
struct TrivialCall {
  TrivialCall() : buffer(256) {
    const Bytes open = {0, 1,   0,   1,   0,   1, 0, 1, 0xC0, 0xFF, 0xEE, 0x01, 0, 0, 0,
                        4, 'Q', 'D', 'X', '1', 0, 0, 0, 20,   0,    4,    0,    0, 0, 4,
                        1, 0,   0,   1,   0,   4, 0, 0, 0,    4,    1,    0,    0, 1};
    const Bytes opened = Exchange(open, buffer);
    if (Read16(opened, 0) != 4) throw std::runtime_error("open refused");
    const std::uint16_t id = Read16(opened, 10);
    request = {0,
               3,
               static_cast<std::uint8_t>(id >> 8),
               static_cast<std::uint8_t>(id),
               0,
               0,
               0,
               8,
               0,
               2,
               0,
               0,
               0,
               2,
               0,
               0x5c};
    const Bytes answered = Exchange(request, buffer);
    if (Read16(answered, 0) != 4) throw std::runtime_error("call failed");
    reply.assign(answered.begin(), answered.begin() + 8 + Read32(answered, 4));
  }
  ~TrivialCall() { marshall(nullptr, 0); }

  Bytes buffer;
  Bytes request;
  Bytes reply;
};

void BM_TrivialCall(benchmark::State& state) {
  TrivialCall call;
  const AllocationCount allocations;
  for (auto _ : state) {
    std::memcpy(call.buffer.data(), call.request.data(), call.request.size());
    benchmark::DoNotOptimize(
        marshall(call.buffer.data(), static_cast<std::uint32_t>(call.buffer.size())));
    benchmark::ClobberMemory();
  }
  allocations.Report(state);
  if (!std::equal(call.reply.begin(), call.reply.end(), call.buffer.begin())) {
    state.SkipWithError("the reply changed");
  }
}
BENCHMARK(BM_TrivialCall);

// What any implementation of the same call must do: take a lock, find the session, read the
// request and write the reply.
std::mutex g_floor_lock;

void BM_TrivialCallFloor(benchmark::State& state) {
  TrivialCall call;
  std::unordered_map<std::uint16_t, const Bytes*> sessions;
  for (std::uint16_t id = 1; id <= 4; ++id) sessions.emplace(id, &call.reply);
  std::uint8_t request_copy[64];
  const AllocationCount allocations;
  for (auto _ : state) {
    std::memcpy(call.buffer.data(), call.request.data(), call.request.size());
    {
      std::lock_guard guard(g_floor_lock);
      const std::uint16_t id = static_cast<std::uint16_t>(call.buffer[2] << 8 | call.buffer[3]);
      const auto found = sessions.find(id);
      benchmark::DoNotOptimize(found);
      std::memcpy(request_copy, call.buffer.data(), call.request.size());
      benchmark::DoNotOptimize(request_copy);
      const Bytes& reply = *found->second;
      std::memcpy(call.buffer.data(), reply.data(), reply.size());
    }
    benchmark::ClobberMemory();
  }
  allocations.Report(state);
}
BENCHMARK(BM_TrivialCallFloor);

void BM_CallOfUnknownSession(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(64);
  const AllocationCount allocations;
  for (auto _ : state) {
    const std::uint8_t call[] = {0, 3, 0, 9, 0, 0, 0, 0};
    std::copy(std::begin(call), std::end(call), buffer.begin());
    benchmark::DoNotOptimize(marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  }
  allocations.Report(state);
  marshall(nullptr, 0);
}
BENCHMARK(BM_CallOfUnknownSession);

void BM_ExceptionReply(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(64);
  const AllocationCount allocations;
  for (auto _ : state) {
    const std::uint8_t collect[] = {0, 5, 0, 0, 0, 1};
    std::copy(std::begin(collect), std::end(collect), buffer.begin());
    benchmark::DoNotOptimize(marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  }
  allocations.Report(state);
  marshall(nullptr, 0);
}
BENCHMARK(BM_ExceptionReply);

void BM_FieldRoundTrip(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  const std::uint8_t blob[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    bytes.clear();
    tzv::TLVWriter out(bytes);
    out.WriteUInt16Field(0x21);
    out.WriteUInt32Field(7);
    out.WriteString("a product code");
    out.WriteBlob(blob, sizeof blob);
    tzv::TLVReader in(bytes);
    benchmark::DoNotOptimize(in.ReadUInt16Field());
    benchmark::DoNotOptimize(in.ReadUInt32Field());
    benchmark::DoNotOptimize(in.ReadString());
    benchmark::DoNotOptimize(in.ReadBlob());
  }
}
BENCHMARK(BM_FieldRoundTrip);

}  // namespace

BENCHMARK_MAIN();
