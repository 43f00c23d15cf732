// The message path against its floors, each floor in this binary so that a ratio is read from
// one run:
// - the checksum over 64 KiB against zlib's adler32 (a checksum of the same family);
// - parsing and serialising messages of 100 to 100,000 elements against the floor of both:
//   a memcpy of the wire bytes and one walk reading each element's length, tag and type;
// - parsing a message whose tags arrive in descending order against the same message in tag
//   order, with the complexity fit of both;
// - building a message of 100 to 100,000 elements by appending in tag order, against the same
//   build into a list that was given its room first, with the complexity fit of both.
// Times per element are the per_element counters. Run by hand, for example (medians of 5):
//   build/release/bench/message_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "services/core/big_endian.h"
#include "services/core/ptr_array.h"
#include "services/message/bin_element.h"
#include "services/message/bin_message.h"
#include "services/message/message_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kFewest = 100;
constexpr std::int64_t kMost = 100000;

benchmark::Counter PerElement(std::int64_t elements) {
  return benchmark::Counter(
      static_cast<double>(elements),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Finish(benchmark::State& state, std::int64_t elements) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * elements);
  state.counters["per_element"] = PerElement(elements);
  state.SetComplexityN(elements);
}

Bytes RandomBytes(std::size_t n) {
  std::mt19937 random(7);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

void BM_MessageChecksum(benchmark::State& state) {
  const Bytes bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint16_t sum = 0;
    MessageChecksum(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MessageChecksum)->Arg(64 * 1024);

void BM_ZlibAdler32(benchmark::State& state) {
  const Bytes bytes = RandomBytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    uLong sum = adler32(1, bytes.data(), static_cast<uInt>(bytes.size()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibAdler32)->Arg(64 * 1024);

// --- Wire bytes written here, so that the parser's input does not depend on its serialiser.

const std::uint8_t kBlob[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Element i of every test message: the three common types in turn.
void AppendElement(Bytes& out, std::uint16_t tag, std::uint32_t i) {
  Bytes value;
  std::uint8_t type = 0;
  switch (i % 3) {
    case 0:
      type = 0;
      value.resize(4);
      StoreU32BE(value.data(), i);
      break;
    case 1: {
      type = 2;
      static const char kText[] = "element text";
      value.assign(kText, kText + sizeof kText);  // with its NUL
      break;
    }
    default:
      type = 11;
      value.assign(kBlob, kBlob + sizeof kBlob);
      break;
  }
  const std::size_t at = out.size();
  out.resize(at + 7 + value.size());
  StoreU32BE(&out[at], static_cast<std::uint32_t>(7 + value.size()));
  StoreU16BE(&out[at + 4], tag);
  out[at + 6] = type;
  std::memcpy(&out[at + 7], value.data(), value.size());
}

Bytes Sealed(const Bytes& body) {
  Bytes wire(12 + body.size(), 0);
  std::memcpy(wire.data() + 12, body.data(), body.size());
  StoreU32BE(wire.data(), static_cast<std::uint32_t>(wire.size()));
  std::uint16_t sum = 0;
  MessageChecksum(wire.data(), static_cast<std::uint32_t>(wire.size()), &sum);
  StoreU16BE(&wire[6], sum);
  return wire;
}

// n elements whose tags rise with i (or fall, for the hostile order) over the whole 16-bit
// range; the falling message is the rising one with its elements in reverse.
std::uint16_t SpreadTag(std::uint32_t i, std::uint32_t n) {
  return static_cast<std::uint16_t>(std::uint64_t{i} * 0xFFFF / (n > 1 ? n - 1 : 1));
}

Bytes WireInTagOrder(std::uint32_t n) {
  Bytes body;
  for (std::uint32_t i = 0; i < n; ++i) AppendElement(body, SpreadTag(i, n), i);
  return Sealed(body);
}

Bytes WireDescending(std::uint32_t n) {
  Bytes body;
  for (std::uint32_t i = n; i-- > 0;) AppendElement(body, SpreadTag(i, n), i);
  return Sealed(body);
}

// A message built as requests are: elements added one by one, here in scattered tag order,
// so that the elements of the tag-ordered list lie in memory in another order.
BinMessage* BuildScattered(std::uint32_t n) {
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

Bytes Serialized(const BinMessage* message) {
  std::uint32_t size = 0;
  MsgSerialize(message, nullptr, &size, nullptr);
  Bytes wire(size);
  MsgSerialize(message, wire.data(), &size, nullptr);
  return wire;
}

// --- The floor of parsing and serialising: copy the bytes, then one walk over the copy
// reading each element's length, tag and type.

void BM_WireFloor(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  BinMessage* message = BuildScattered(n);
  const Bytes wire = Serialized(message);
  MsgFree(&message);
  Bytes copy(wire.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), wire.data(), wire.size());
    benchmark::ClobberMemory();
    const std::uint8_t* p = copy.data() + 12;
    const std::uint8_t* end = copy.data() + copy.size();
    std::uint32_t seen = 0;
    while (p < end) {
      const std::uint32_t length = LoadU32BE(p);
      seen += LoadU16BE(p + 4) + p[6];
      p += length;
    }
    benchmark::DoNotOptimize(seen);
  }
  Finish(state, n);
}
BENCHMARK(BM_WireFloor)->RangeMultiplier(10)->Range(kFewest, kMost);

// What the request path does: ask for the size, then write.
void BM_MsgSerialize(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  BinMessage* message = BuildScattered(n);
  Bytes wire = Serialized(message);
  for (auto _ : state) {
    std::uint32_t size = 0;
    MsgSerialize(message, nullptr, &size, nullptr);
    MsgSerialize(message, wire.data(), &size, nullptr);
    benchmark::DoNotOptimize(wire.data());
  }
  MsgFree(&message);
  Finish(state, n);
}
BENCHMARK(BM_MsgSerialize)->RangeMultiplier(10)->Range(kFewest, kMost)->Complexity();

void BM_MsgParse(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  BinMessage* message = BuildScattered(n);
  const Bytes wire = Serialized(message);
  MsgFree(&message);
  for (auto _ : state) {
    BinMessage* parsed = nullptr;
    MsgParse(&parsed, wire.data(), static_cast<std::uint32_t>(wire.size()), nullptr);
    MsgFree(&parsed);
  }
  Finish(state, n);
}
BENCHMARK(BM_MsgParse)->RangeMultiplier(10)->Range(kFewest, kMost)->Complexity();

// --- Received tags in descending order, against the same elements in tag order.

void ParseWire(benchmark::State& state, const Bytes& wire, std::uint32_t n) {
  for (auto _ : state) {
    BinMessage* parsed = nullptr;
    if (!MsgParse(&parsed, wire.data(), static_cast<std::uint32_t>(wire.size()), nullptr)) {
      state.SkipWithError("parse failed");
    }
    MsgFree(&parsed);
  }
  Finish(state, n);
}

void BM_MsgParseTagOrder(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ParseWire(state, WireInTagOrder(n), n);
}
BENCHMARK(BM_MsgParseTagOrder)->RangeMultiplier(10)->Range(kFewest, kMost)->Complexity();

void BM_MsgParseDescending(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  ParseWire(state, WireDescending(n), n);
}
BENCHMARK(BM_MsgParseDescending)
    ->RangeMultiplier(10)
    ->Range(kFewest, kMost)
    ->Complexity()
    ->Unit(benchmark::kMicrosecond);

// --- Building: numbers and texts appended in tag order, as a request builder adds them.

void Build(benchmark::State& state, bool reserve) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    BinMessage* message = nullptr;
    MessageCreateEmpty(&message, nullptr);
    if (reserve) PtrArrayReserve(message->elements, n, nullptr);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint16_t tag = SpreadTag(i, n);
      if (i % 2 == 0) {
        MsgAddU32(message, tag, i, nullptr);
      } else {
        MsgAddString(message, tag, "element text", nullptr);
      }
    }
    if (MsgGetElemCount(message) != n) state.SkipWithError("build failed");
    MsgFree(&message);
  }
  Finish(state, n);
}

void BM_MsgBuild(benchmark::State& state) {
  Build(state, false);
}
BENCHMARK(BM_MsgBuild)->RangeMultiplier(10)->Range(kFewest, kMost)->Complexity();

void BM_MsgBuildReserved(benchmark::State& state) {
  Build(state, true);
}
BENCHMARK(BM_MsgBuildReserved)->RangeMultiplier(10)->Range(kFewest, kMost)->Complexity();

}  // namespace

BENCHMARK_MAIN();
