// Response verification and request signing of a 64 KiB message against OpenSSL alone over
// the same canonical bytes: the walk, the message check and the crypto layer should cost
// little beside the digest. Run by hand:
//   build/release/bench/signing_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "services/core/error_record.h"
#include "services/core/ptr_array.h"
#include "services/message/bin_message.h"
#include "services/signing/identity_data.h"
#include "services/signing/message_signing.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;

constexpr std::size_t kTarget = 64 * 1024;

// An item list as responses carry it: many small nested lists of a number, a text and a blob.
std::vector<Bytes> Items() {
  std::vector<Bytes> elements = {server::U32(1, 0x4002)};
  // Starts with the 12-byte message header and the number above, which takes 7 bytes of element
  // header and 4 of value.
  std::size_t size = 12 + 11;
  // The loop ends once the running size reaches 65536 - 200 = 65336. The last item may carry the
  // total past that mark, so the message comes out near kTarget rather than exactly at it.
  for (std::uint32_t i = 0; size < kTarget - 200; ++i) {
    // The blob's fill byte wraps at 256: item 256 is filled like item 0, but its number and text
    // still differ.
    Bytes item = server::List(500, {server::U32(1, i), server::Text(2, "item-" + std::to_string(i)),
                                    server::Blob(3, Bytes(64, static_cast<std::uint8_t>(i)))});
    // Read before the move below, which may leave item empty.
    size += item.size();
    elements.push_back(std::move(item));
  }
  return elements;
}

// Holds one item list in two forms: response is the complete signed message for SigVerifyMessage,
// while canonical and its detached signature go straight to OpenSSL. One signer serves both, so
// the two benchmarks check the same kind of RSA signature with the same key.
struct RsaFixture {
  std::unique_ptr<server::Signer> signer = server::MakeRsaSigner("SHA256", 2048);
  Bytes response;
  Bytes canonical;
  Bytes signature;
  IdentityData* identity = nullptr;
  EVP_PKEY* key = nullptr;

  RsaFixture() {
    const std::vector<Bytes> items = Items();
    canonical = server::Canonical(server::Message(items));
    signature = signer->Sign(canonical);
    response = server::SignedResponse(items, *signer, {3, 16, 0});
    server::Identity spec;
    // The identity needs the public half of the key that signed response, or BM_SigVerifyMessage
    // reports a failure.
    spec.slot0 = signer->PublicKey();
    const Bytes blob = server::IdentityBlob(spec);
    if (!IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr)) {
      std::abort();
    }
    const Bytes public_key = signer->PublicKey();
    // d2i_PUBKEY advances the pointer it is given, so it gets a separate one; public_key must stay
    // alive until the call returns.
    const unsigned char* p = public_key.data();
    key = d2i_PUBKEY(nullptr, &p, static_cast<long>(public_key.size()));
  }
};

RsaFixture& Rsa() {
  // Built on the first call, which the benchmarks make before their timed loops, so key generation
  // is not measured. Later calls reuse the object, and it is never deleted.
  static RsaFixture* fixture = new RsaFixture;
  return *fixture;
}

void BM_SigVerifyMessage(benchmark::State& state) {
  RsaFixture& f = Rsa();
  for (auto _ : state) {
    std::uint32_t flag = 0;
    const int ok = SigVerifyMessage(f.identity, f.response.data(),
                                    static_cast<std::uint32_t>(f.response.size()), &flag, nullptr);
    if (ok != 1) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(flag);
  }
  // This rate counts the whole response, signature included, while BM_OpenSslDigestVerify counts
  // the canonical bytes. Compare the two by time per iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.response.size()));
}
BENCHMARK(BM_SigVerifyMessage);

void BM_OpenSslDigestVerify(benchmark::State& state) {
  RsaFixture& f = Rsa();
  for (auto _ : state) {
    // Creating and freeing the context is part of the timed floor, as each round is a complete
    // verification.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // EVP_DigestVerify can return a negative value on error, which would pass as true without the
    // comparison to 1.
    const int ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, f.key) == 1 &&
                   EVP_DigestVerify(ctx, f.signature.data(), f.signature.size(), f.canonical.data(),
                                    f.canonical.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) state.SkipWithError("verification failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}
BENCHMARK(BM_OpenSslDigestVerify);

// The request and the canonical bytes come from the same wire message, and spec stays here because
// the OpenSSL floor reads its mac_key directly. The request is shared and modified by signing, so
// each user has to leave it unsigned.
struct MacFixture {
  server::Identity spec;
  BinMessage* request = nullptr;
  Bytes canonical;
  IdentityData* identity = nullptr;

  MacFixture() {
    const Bytes wire = server::Message(Items());
    canonical = server::Canonical(wire);
    if (!MsgParse(&request, wire.data(), static_cast<std::uint32_t>(wire.size()), nullptr)) {
      std::abort();
    }
    const Bytes blob = server::IdentityBlob(spec);
    if (!IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr)) {
      std::abort();
    }
  }
};

MacFixture& Mac() {
  static MacFixture* fixture = new MacFixture;
  return *fixture;
}

// Takes the signature element out again, so that every round signs the same request.
void RemoveSignature(BinMessage* message) {
  // Searches from the front, so the cost grows with the number of elements. It returns right after
  // the removal, before the shifted indexes matter, and changes nothing if no element has the tag.
  for (std::uint32_t i = 0; i < message->elements->count; ++i) {
    if (static_cast<const BinElement*>(message->elements->items[i])->tag == kTagSignature) {
      PtrArrayRemoveAt(message->elements, i, nullptr);
      return;
    }
  }
}

void BM_SigSignMessage(benchmark::State& state) {
  MacFixture& f = Mac();
  for (auto _ : state) {
    if (SigSignMessage(f.request, 0, f.identity, nullptr) != 1) state.SkipWithError("sign failed");
    // Timed as well: pausing the timer would cost more than this removal of the last item.
    RemoveSignature(f.request);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}
BENCHMARK(BM_SigSignMessage);

void BM_OpenSslHmacSha1(benchmark::State& state) {
  MacFixture& f = Mac();
  for (auto _ : state) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 fills 20 bytes of mac; EVP_MAX_MD_SIZE leaves room for any digest.
    HMAC(EVP_sha1(), f.spec.mac_key.data(), static_cast<int>(f.spec.mac_key.size()),
         f.canonical.data(), f.canonical.size(), mac, &length);
    benchmark::DoNotOptimize(mac);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}
BENCHMARK(BM_OpenSslHmacSha1);

// The walks alone, into a sink that takes the bytes and does nothing with them: what signing
// and verification add to the digest.
int NullSink(void* context, const std::uint8_t* bytes, std::uint32_t length, ErrorRecord*) {
  *static_cast<std::uint64_t*>(context) += length + bytes[0];
  return 1;
}

void BM_CanonicalWalkInMemory(benchmark::State& state) {
  MacFixture& f = Mac();
  // Must be a std::uint64_t, since NullSink casts its context to that type. It is not a byte
  // count: a chunk of 100 bytes whose first byte is 7 adds 107.
  std::uint64_t taken = 0;
  for (auto _ : state) {
    // Each round starts with a new feed and ends with the flush, so both setup and flush are
    // timed. A failed walk skips the flush.
    CanonicalFeed feed;
    CanonicalFeedInit(&feed, NullSink, &taken);
    if (!CanonicalWalk(&feed, f.request->elements, CanonicalFeedElem, nullptr) ||
        !CanonicalFeedFlush(&feed, nullptr)) {
      state.SkipWithError("walk failed");
    }
  }
  // Uses the sum after the loop so that the compiler cannot discard the sink's work.
  benchmark::DoNotOptimize(taken);
  // The same byte count as in the signing and HMAC benchmarks, so the three rates compare
  // directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.canonical.size()));
}
BENCHMARK(BM_CanonicalWalkInMemory);

}  // namespace

BENCHMARK_MAIN();
