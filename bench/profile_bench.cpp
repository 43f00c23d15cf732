// The attribute message of a profile with 10 to 10,000 attributes to send: reading them from
// the profile store (in the session's memory), building the 0x4005 message on the envelope,
// signing and serialising it, against its floor: one SAX pass of libxml2 over the store's
// bytes and an HMAC-SHA1 of the same message's bytes with OpenSSL alone. The store read and
// the HMAC are also measured on their own. Run by hand:
//   build/release/bench/profile_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
#include "services/store/store_io.h"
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
  std::string document;   // the profile store's bytes

  explicit ProfileFixture(int count) {
    const server::Bytes blob = server::IdentityBlob(spec);
    if (!context.SetCustomHostId("bench-host", nullptr)) std::abort();
    SessionActivateContext(&context);
    if (!IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr) ||
        !ClientCreate(&client, nullptr) || !ClientSetIdentity(client, identity, nullptr) ||
        !ProductRegister(&product, client, "BENCH", "1.0", nullptr, nullptr, nullptr)) {
      std::abort();
    }
    // The first attribute is set as a caller sets it; the others are planted in the same form
    // beside it, since setting each one would rewrite the whole store every time.
    if (!ProfileSetAttribute(product, client, "App", Name(0).c_str(), Value(0).c_str(), nullptr)) {
      std::abort();
    }
    std::string bytes = StoreBytes();
    const std::size_t start = bytes.find("<Attribute name=\"" + Name(0) + "\"");
    const std::size_t end = bytes.find("</Attribute>", start) + std::strlen("</Attribute>");
    if (start == std::string::npos || end < start) std::abort();
    const std::string first = bytes.substr(start, end - start);
    std::string others;
    for (int i = 1; i < count; ++i) {
      std::string element = first;
      element.replace(element.find(Value(0)), Value(0).size(), Value(i));
      element.replace(element.find(Name(0)), Name(0).size(), Name(i));
      others += element;
    }
    bytes.insert(end, others);
    PlantStore(bytes);
    message = Build();
    document = StoreBytes();
    SessionActivateContext(nullptr);
  }

  static std::string Name(int i) { return "attribute-" + std::to_string(i); }
  static std::string Value(int i) { return "value of attribute " + std::to_string(i); }

  // The profile store's file, opened in the session's memory.
  StoreHandle OpenStore(StoreIoTable* table) {
    StoreHandle file = nullptr;
    if (!SessionSelectStoreIoTable(table, nullptr) ||
        !table->open_by_name(&file, product->profile->store->store_type, nullptr,
                             product->profile->store->file_name, nullptr)) {
      std::abort();
    }
    return file;
  }

  std::string StoreBytes() {
    StoreIoTable table{};
    StoreHandle file = OpenStore(&table);
    std::uint32_t size = 0;
    if (!table.size(file, &size, nullptr)) std::abort();
    std::string bytes(size, '\0');
    if (!table.read(file, bytes.data(), size, nullptr) || !table.close(&file, nullptr)) {
      std::abort();
    }
    return bytes;
  }

  void PlantStore(const std::string& bytes) {
    StoreIoTable table{};
    StoreHandle file = OpenStore(&table);
    if (!table.set_size(file, 0, kSizeSet, nullptr) ||
        !table.write(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr) ||
        !table.close(&file, nullptr)) {
      std::abort();
    }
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

void NoStart(void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
             const xmlChar**) {}
void NoEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void NoCharacters(void*, const xmlChar*, int) {}

// The floor of the message: one SAX pass over the store's bytes, which every reading of its
// attributes needs, and the HMAC of the message's bytes.
void BM_SaxPassAndHmacFloor(benchmark::State& state) {
  ProfileFixture& f = Fixture(static_cast<int>(state.range(0)));
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = NoStart;
  handler.endElementNs = NoEnd;
  handler.characters = NoCharacters;
  unsigned char mac[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    benchmark::DoNotOptimize(xmlSAXUserParseMemory(&handler, nullptr, f.document.data(),
                                                   static_cast<int>(f.document.size())));
    unsigned int length = 0;
    HMAC(EVP_sha1(), f.spec.mac_key.data(), static_cast<int>(f.spec.mac_key.size()),
         f.message.data(), f.message.size(), mac, &length);
    benchmark::DoNotOptimize(mac);
  }
  state.SetComplexityN(state.range(0));
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);
}

BENCHMARK(BM_ProfileBuildAttrMessage)->Apply(Sizes);
BENCHMARK(BM_SaxPassAndHmacFloor)->Apply(Sizes);
BENCHMARK(BM_ReadTheProfileStore)->Apply(Sizes);
BENCHMARK(BM_HmacOfTheSameBytes)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
