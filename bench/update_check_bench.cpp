// Processing signed update responses of 10, 100 and 1,000 items, each with three conditions,
// against the floor of parsing and verifying the same bytes (MsgListParse, then
// SigVerifyMessage over the message). The goal: time linear in the item count and at most 3x
// the floor; the tracked heap's peak during a processing at most 3x the response's size
// (counter peak_heap_per_response_byte). Run by hand:
//   build/release/bench/update_check_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/items.h"
#include "client/product.h"
#include "client/update_check.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/message_list.h"
#include "services/signing/identity_data.h"
#include "services/signing/message_signing.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;

Bytes Condition(const std::string& id, const std::string& keyword, const std::string& op,
                const std::vector<std::string>& args) {
  std::vector<Bytes> fields{server::Text(0x4061, id), server::Text(0x4062, keyword),
                            server::Text(0x4063, op)};
  for (std::size_t i = 0; i < args.size(); ++i) {
    fields.push_back(server::Text(static_cast<std::uint16_t>(0x4064 + i), args[i]));
  }
  return server::List(0x4070, fields);
}

// An item as an update offer carries it: its texts, then three conditions in two groups.
// Every other item is met.
Bytes Item(std::size_t i) {
  const std::string id = "update-" + std::to_string(i);
  const Bytes conditions = server::List(
      0x405E,
      {server::List(0x405F,
                    {Condition("1", "M-PLATFORM", "1", {i % 2 == 0 ? "WIN64" : "WIN32"}),
                     Condition("2", "LOCALE", "8", {"XXX_XXX"}),
                     Condition("3", "REGEXISTS", "6", {"HKLM\\Software\\Vendor\\Product " + id})}),
       server::List(0x4067, {server::Text(0x4068, "1"), server::Text(0x4068, "3")}),
       server::List(0x4067, {server::Text(0x4068, "2"), server::Text(0x4068, "9")})});
  return server::List(0x4031,
                      {server::Text(0x4030, id), server::Text(0x403C, "U"), server::U32(0x4037, 3),
                       server::Text(0x402B, "Security update for the product, release " + id),
                       server::Text(0x4026,
                                    "This update fixes a problem that could let a crafted file "
                                    "run code when it is opened."),
                       server::Text(0x4029, "https://updates.example.com/files/" + id + ".exe"),
                       server::Text(0x4044, "sha1"),
                       server::Text(0x4043, "3f786850e387550fdab836ed7e6dc881de23001b"),
                       server::Text(0x4055, "key-" + id), conditions});
}

struct Fixture {
  SessionContext context;
  std::unique_ptr<server::Signer> signer = server::MakeRsaSigner("SHA256", 2048);
  IdentityData* identity = nullptr;
  UpdateClient* client = nullptr;
  Product* product = nullptr;

  Fixture() {
    SessionActivateContext(&context);
    server::Identity spec;
    spec.slot0 = signer->PublicKey();
    const Bytes blob = server::IdentityBlob(spec);
    if (context.SetCustomHostId("bench-host", nullptr) != 1 ||
        !IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr) ||
        !ClientCreate(&client, nullptr) || !ClientSetIdentity(client, identity, nullptr) ||
        !ProductRegister(&product, client, "BENCH", "1.0", nullptr, nullptr, nullptr)) {
      std::abort();
    }
  }

  Bytes Response(std::size_t items) const {
    std::vector<Bytes> list;
    for (std::size_t i = 0; i < items; ++i) list.push_back(Item(i));
    return server::SignedResponse(
        {server::U32(1, 0x4001), server::U32(36, 16384), server::List(0x401C, list)}, *signer,
        {3, 16, 0});
  }

  // One processing, with its list and reports freed; the reports' size in *report_bytes.
  void Process(const Bytes& response, std::uint32_t* report_bytes) const {
    std::uint32_t status = 0;
    ByteBuffer* reports = nullptr;
    if (!UpdateProcessResponse(product, client, response.data(),
                               static_cast<std::uint32_t>(response.size()), 1, &status, &reports,
                               nullptr, nullptr)) {
      std::abort();
    }
    *report_bytes = BufferGetLength(reports);
    BufferFree(&reports, nullptr);
    UpdateListFree(client, product, nullptr);
  }
};

Fixture& TheFixture() {
  static Fixture* const fixture = new Fixture;
  return *fixture;
}

// The tracked heap above where a measurement began, and its peak.
std::int64_t g_current = 0;
std::int64_t g_peak = 0;
void OnAlloc(std::uint32_t, std::uint32_t size) {
  g_current += size + 8;
  if (g_current > g_peak) g_peak = g_current;
}
void OnFree(std::uint32_t, std::uint32_t size) {
  g_current -= size + 8;
}

void BM_ProcessResponse(benchmark::State& state) {
  Fixture& f = TheFixture();
  const Bytes response = f.Response(static_cast<std::size_t>(state.range(0)));
  std::uint32_t report_bytes = 0;
  f.Process(response, &report_bytes);  // the profile exists from here on
  for (auto _ : state) f.Process(response, &report_bytes);
  g_current = g_peak = 0;
  TrackedSetAllocHook(OnAlloc);
  TrackedSetFreeHook(OnFree);
  f.Process(response, &report_bytes);
  TrackedSetAllocHook(nullptr);
  TrackedSetFreeHook(nullptr);
  state.counters["response_bytes"] = static_cast<double>(response.size());
  state.counters["report_bytes"] = static_cast<double>(report_bytes);
  state.counters["peak_heap_per_response_byte"] =
      static_cast<double>(g_peak) / static_cast<double>(response.size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProcessResponse)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ParseAndVerifyFloor(benchmark::State& state) {
  Fixture& f = TheFixture();
  const Bytes response = f.Response(static_cast<std::size_t>(state.range(0)));
  const auto length = static_cast<std::uint32_t>(response.size());
  for (auto _ : state) {
    BinMessageList* list = nullptr;
    if (!MsgListParse(&list, response.data(), length, nullptr) ||
        !SigVerifyMessage(f.identity, response.data(), length, nullptr, nullptr)) {
      std::abort();
    }
    MsgListFree(&list, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndVerifyFloor)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
