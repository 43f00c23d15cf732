// The attribute message of a profile with 10, 100 and 1,000 attributes to send: reading them
// from the profile store (in the session's memory), building the 0x4005 message on the
// envelope, signing and serialising it, against an HMAC-SHA1 of the same message's bytes with
// OpenSSL alone; the store read is also measured on its own. Run by hand:
//   build/release/bench/profile_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "client/client.h"
#include "client/product.h"
#include "client/profile.h"
#include "client/profile_exchange.h"
#include "client/store_results.h"
#include "client/xml_store.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

// A client with an identity and a product whose profile holds `count` attributes to send.
struct ProfileFixture {
  server::Identity spec;
  SessionContext context;
  IdentityData* identity = nullptr;
  UpdateClient* client = nullptr;
  Product* product = nullptr;
  server::Bytes message;  // the attribute message as built

  explicit ProfileFixture(int count) {
    const server::Bytes blob = server::IdentityBlob(spec);
    if (!context.SetCustomHostId("bench-host", nullptr)) std::abort();
    SessionActivateContext(&context);
    if (!IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr) ||
        !ClientCreate(&client, nullptr) || !ClientSetIdentity(client, identity, nullptr) ||
        !ProductRegister(&product, client, "BENCH", "1.0", nullptr, nullptr, nullptr)) {
      std::abort();
    }
    for (int i = 0; i < count; ++i) {
      const std::string name = "attribute-" + std::to_string(i);
      const std::string value = "value of attribute " + std::to_string(i);
      if (!ProfileSetAttribute(product, client, "App", name.c_str(), value.c_str(), nullptr)) {
        std::abort();
      }
    }
    message = Build();
    SessionActivateContext(nullptr);
  }

  server::Bytes Build() {
    ByteBuffer* buffer = nullptr;
    if (!ProfileBuildAttrMessage(product, client, 1, &buffer, nullptr) || buffer == nullptr) {
      std::abort();
    }
    server::Bytes bytes(BufferGetData(buffer), BufferGetData(buffer) + BufferGetLength(buffer));
    BufferFree(&buffer, nullptr);
    return bytes;
  }
};

ProfileFixture& Fixture(int count) {
  static std::map<int, std::unique_ptr<ProfileFixture>> fixtures;
  auto& fixture = fixtures[count];
  if (fixture == nullptr) fixture = std::make_unique<ProfileFixture>(count);
  return *fixture;
}

void BM_ProfileBuildAttrMessage(benchmark::State& state) {
  ProfileFixture& f = Fixture(static_cast<int>(state.range(0)));
  SessionActivateContext(&f.context);
  for (auto _ : state) {
    ByteBuffer* buffer = nullptr;
    if (!ProfileBuildAttrMessage(f.product, f.client, 1, &buffer, nullptr)) {
      state.SkipWithError("build failed");
    }
    benchmark::DoNotOptimize(BufferGetData(buffer));
    BufferFree(&buffer, nullptr);
  }
  SessionActivateContext(nullptr);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.message.size()));
  state.SetComplexityN(state.range(0));
}

// Of which: reading every attribute from the profile store, as the build does first.
void BM_ReadTheProfileStore(benchmark::State& state) {
  ProfileFixture& f = Fixture(static_cast<int>(state.range(0)));
  SessionActivateContext(&f.context);
  for (auto _ : state) {
    XmlStoreGroupList* groups = nullptr;
    if (!ProfileSelectPath(f.product->profile, nullptr, nullptr, nullptr) ||
        !XmlStoreListGroups(f.product->profile->store, &groups, nullptr)) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(groups);
    FreeGroupList(&groups, nullptr);
  }
  SessionActivateContext(nullptr);
  state.SetComplexityN(state.range(0));
}

// The floor: the same message's bytes through HMAC-SHA1 with the identity's key.
void BM_HmacOfTheSameBytes(benchmark::State& state) {
  ProfileFixture& f = Fixture(static_cast<int>(state.range(0)));
  unsigned char mac[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    unsigned int length = 0;
    HMAC(EVP_sha1(), f.spec.mac_key.data(), static_cast<int>(f.spec.mac_key.size()),
         f.message.data(), f.message.size(), mac, &length);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.message.size()));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ProfileBuildAttrMessage)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
BENCHMARK(BM_ReadTheProfileStore)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);
BENCHMARK(BM_HmacOfTheSameBytes)->Arg(10)->Arg(100)->Arg(1000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
