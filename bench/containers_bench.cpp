// The containers under the message path, each against its floor in this binary:
// - PtrArray appends without a reserve (the array grows by 10 slots at a time) against the
//   same appends into an array given all its room first, 100 to 100,000 items;
// - typed dictionary adds of distinct keys and look-ups of every key, 10 to 10,000 keys,
//   against the floor of an add: making the item and appending it, without any look-up.
// Times per item are the per_item counters. Run by hand, for example (medians of 5):
//   build/release/bench/containers_bench --benchmark_repetitions=5
//   --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/core/ptr_array.h"
#include "services/core/typed_dict.h"

namespace {

benchmark::Counter PerItem(std::int64_t items) {
  return benchmark::Counter(
      static_cast<double>(items),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Finish(benchmark::State& state, std::int64_t items) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * items);
  state.counters["per_item"] = PerItem(items);
  state.SetComplexityN(items);
}

int g_item = 0;  // what the arrays hold: the items are never looked at

void Append(benchmark::State& state, bool reserve) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    PtrArray* array = nullptr;
    PtrArrayCreate(&array, nullptr, nullptr, nullptr, 0, nullptr);
    if (reserve) PtrArrayReserve(array, n, nullptr);
    for (std::uint32_t i = 0; i < n; ++i) PtrArrayAppend(array, &g_item, nullptr, nullptr);
    if (PtrArrayGetCount(array) != n) state.SkipWithError("append failed");
    PtrArrayDestroy(&array, nullptr);
  }
  Finish(state, n);
}

void BM_PtrArrayAppend(benchmark::State& state) {
  Append(state, false);
}
BENCHMARK(BM_PtrArrayAppend)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

void BM_PtrArrayAppendReserved(benchmark::State& state) {
  Append(state, true);
}
BENCHMARK(BM_PtrArrayAppendReserved)->RangeMultiplier(10)->Range(100, 100000)->Complexity();

std::vector<std::string> Keys(std::uint32_t n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) keys.push_back("attribute-" + std::to_string(i * 7919));
  return keys;
}

void BM_DictAdd(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::string> keys = Keys(n);
  for (auto _ : state) {
    TypedDict* dict = nullptr;
    DictCreate(&dict, nullptr);
    for (std::uint32_t i = 0; i < n; ++i) {
      if (!DictAddU32(dict, keys[i].c_str(), i, nullptr)) state.SkipWithError("add failed");
    }
    DictDestroy(&dict, nullptr);
  }
  Finish(state, n);
}
BENCHMARK(BM_DictAdd)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

// The floor of an add: the same items made and appended, no key looked up.
void BM_DictAddFloor(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::string> keys = Keys(n);
  for (auto _ : state) {
    TypedDict* dict = nullptr;
    DictCreate(&dict, nullptr);
    for (std::uint32_t i = 0; i < n; ++i) {
      DictItem* item = nullptr;
      DictItemCreateU32(&item, keys[i].c_str(), i, nullptr);
      PtrArrayAppend(dict->items, item, nullptr, nullptr);
    }
    DictDestroy(&dict, nullptr);
  }
  Finish(state, n);
}
BENCHMARK(BM_DictAddFloor)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

void BM_DictGet(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::string> keys = Keys(n);
  TypedDict* dict = nullptr;
  DictCreate(&dict, nullptr);
  for (std::uint32_t i = 0; i < n; ++i) DictAddU32(dict, keys[i].c_str(), i, nullptr);
  for (auto _ : state) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t value = 0;
      DictGetU32(dict, keys[i].c_str(), &value, nullptr);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  DictDestroy(&dict, nullptr);
  Finish(state, n);
}
BENCHMARK(BM_DictGet)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
