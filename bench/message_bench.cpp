// The message checksum against zlib's adler32 (a checksum of the same family) over 64 KiB,
// and serialising and parsing messages of 100 to 10,000 elements. Run by hand:
//   build/release/bench/message_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "services/core/big_endian.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"
#include "services/message/message_check.h"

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

// A message of n elements of the three common types, added in scattered tag order.
BinMessage* MakeMessage(std::uint32_t n) {
  static const std::uint8_t kBlob[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  BinMessage* message = nullptr;
  MessageCreateEmpty(&message, nullptr);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto tag = static_cast<std::uint16_t>(i * 7919);
    switch (i % 3) {
      case 0:
        MsgAddU32(message, tag, i, nullptr);
        break;
      case 1:
        MsgAddString(message, tag, "element text", nullptr);
        break;
      default: {
        BinElement* element = nullptr;
        ElemCreateBlob(&element, tag, kBlob, sizeof kBlob, nullptr);
        MessageAddElem(message, element, nullptr);
        ElemFree(&element);
      }
    }
  }
  return message;
}

std::vector<std::uint8_t> Serialized(BinMessage* message) {
  std::uint32_t size = 0;
  MsgSerialize(message, nullptr, &size, nullptr);
  std::vector<std::uint8_t> wire(size);
  MsgSerialize(message, wire.data(), &size, nullptr);
  return wire;
}

// Per element: items/s; the complexity fit shows growth from 100 to 10,000 elements.
void BM_MsgSerialize(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  BinMessage* message = MakeMessage(n);
  std::vector<std::uint8_t> wire = Serialized(message);
  for (auto _ : state) {
    std::uint32_t size = 0;
    MsgSerialize(message, nullptr, &size, nullptr);
    MsgSerialize(message, wire.data(), &size, nullptr);
    benchmark::DoNotOptimize(wire.data());
  }
  MsgFree(&message);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_MsgSerialize)->RangeMultiplier(10)->Range(100, 10000)->Complexity();

void BM_MsgParse(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  BinMessage* message = MakeMessage(n);
  const std::vector<std::uint8_t> wire = Serialized(message);
  MsgFree(&message);
  for (auto _ : state) {
    BinMessage* parsed = nullptr;
    MsgParse(&parsed, wire.data(), static_cast<std::uint32_t>(wire.size()), nullptr);
    MsgFree(&parsed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * n);
  state.SetComplexityN(n);
}
BENCHMARK(BM_MsgParse)->RangeMultiplier(10)->Range(100, 10000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
