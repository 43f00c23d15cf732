// Script conditions: a typical condition from text to result, and how long the engine takes
// to stop scripts that run away (an endless loop at the step limit, endless recursion at the
// depth limit, a string doubling until it is too long). Run by hand:
//   build/release/bench/script_bench
#include <benchmark/benchmark.h>

#include <cstdint>

#include "client/script_condition.h"
#include "services/core/error_record.h"

namespace {

void Evaluate(benchmark::State& state, const char* script, const char* function,
              const char* argument) {
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  for (auto _ : state) {
    std::uint32_t result = 0;
    benchmark::DoNotOptimize(CondEvaluateVbScript(script, function, argument, &result, err));
    benchmark::DoNotOptimize(result);
  }
  ErrDestroy(&err);
}

void BM_TypicalCondition(benchmark::State& state) {
  Evaluate(state,
           "Function IsMet(version)\r\n"
           "  Dim parts: parts = Trim(version)\r\n"
           "  If InStr(parts, \".\") > 0 Then parts = Left(parts, InStr(parts, \".\") - 1)\r\n"
           "  IsMet = IsNumeric(parts) And CInt(parts) >= 6\r\n"
           "End Function\r\n",
           "IsMet", " 6.1.7601 ");
}
BENCHMARK(BM_TypicalCondition);

void BM_EndlessLoopStopped(benchmark::State& state) {
  Evaluate(state, "Function F\n Do\n  n = n + 1\n Loop\nEnd Function", "F", nullptr);
}
BENCHMARK(BM_EndlessLoopStopped)->Unit(benchmark::kMillisecond);

void BM_EndlessRecursionStopped(benchmark::State& state) {
  Evaluate(state, "Function F(n)\n F = F(n + 1)\nEnd Function\nFunction G: G = F(1): End Function",
           "G", nullptr);
}
BENCHMARK(BM_EndlessRecursionStopped)->Unit(benchmark::kMillisecond);

void BM_GrowingStringStopped(benchmark::State& state) {
  Evaluate(state, "Function F\n s = \"x\"\n Do\n  s = s & s\n Loop\nEnd Function", "F", nullptr);
}
BENCHMARK(BM_GrowingStringStopped)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
