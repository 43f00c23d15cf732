// The message checksum against zlib's adler32 (a checksum of the same family) over 64 KiB,
// and the parse of a large message. Run by hand:
//   build/release/bench/message_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "services/big_endian.h"
#include "services/message.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

void BM_MessageChecksum(benchmark::State& state) {
  const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint16_t sum = 0;
    MessageChecksum(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MessageChecksum)->Arg(64 * 1024);

void BM_ZlibAdler32(benchmark::State& state) {
  const auto bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    uLong sum = adler32(1, bytes.data(), static_cast<uInt>(bytes.size()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibAdler32)->Arg(64 * 1024);

// A message of many small elements, parsed into the object model.
void BM_MsgParse(benchmark::State& state) {
  BinMessage* message = nullptr;
  MessageCreateEmpty(&message, nullptr);
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(state.range(0)); ++i) {
    MsgAddU32(message, static_cast<std::uint16_t>(i * 7919), i, nullptr);
  }
  std::uint32_t size = 0;
  MsgSerialize(message, nullptr, &size, nullptr);
  std::vector<std::uint8_t> wire(size);
  MsgSerialize(message, wire.data(), &size, nullptr);
  MsgFree(&message);
  for (auto _ : state) {
    BinMessage* parsed = nullptr;
    MsgParse(&parsed, wire.data(), size, nullptr);
    MsgFree(&parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_MsgParse)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
