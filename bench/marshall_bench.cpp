// The cost of one trip through marshall() and of the field codec, without a service behind.
#include <benchmark/benchmark.h>

#include <vector>

#include "include/zykorin64.h"
#include "session/tlv_reader.h"
#include "session/tlv_writer.h"

namespace {

void BM_CallOfUnknownSession(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(64);
  for (auto _ : state) {
    const std::uint8_t call[] = {0, 3, 0, 9, 0, 0, 0, 0};
    std::copy(std::begin(call), std::end(call), buffer.begin());
    benchmark::DoNotOptimize(marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  }
  marshall(nullptr, 0);
}
BENCHMARK(BM_CallOfUnknownSession);

void BM_ExceptionReply(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(64);
  for (auto _ : state) {
    const std::uint8_t collect[] = {0, 5, 0, 0, 0, 1};
    std::copy(std::begin(collect), std::end(collect), buffer.begin());
    benchmark::DoNotOptimize(marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  }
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
