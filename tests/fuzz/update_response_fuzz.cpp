// libFuzzer target for the processing of update responses. The input's first byte chooses:
// bit 0 the key (RSA or ECDSA), bit 1 a second message after the first, bit 2 that the
// signature is left out. The rest is the elements of a 0x4001 message, which the target signs
// with its test key, so that the mutations pass the signature check and reach the item and
// condition parsers. A processing that succeeds must leave readable items; one that fails
// must leave no list and no reports; nothing may stay on the tracked heap once the list and
// the reports are freed (the profile's store is left with the same selection each time).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "client/client.h"
#include "client/items.h"
#include "client/product.h"
#include "client/profile.h"
#include "client/update_check.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

void Check(bool holds) {
  if (!holds) std::abort();
}

struct Setup {
  SessionContext context;
  std::unique_ptr<server::Signer> signers[2];
  IdentityData* identities[2] = {};
  UpdateClient* clients[2] = {};
  Product* products[2] = {};

  Setup() {
    SessionActivateContext(&context);
    Check(context.SetCustomHostId("fuzz-host", nullptr) == 1);
    signers[0] = server::MakeRsaSigner("SHA256", 1024);
    signers[1] = server::MakeEcdsaSigner(2);
    for (int i = 0; i < 2; ++i) {
      server::Identity identity;
      identity.signature_type = i == 0 ? 3 : 4;
      identity.algorithm_id = i == 0 ? 16 : 2;
      identity.slot0 = signers[i]->PublicKey();
      const server::Bytes blob = server::IdentityBlob(identity);
      Check(IdentityCreate(&identities[i], blob.data(), static_cast<std::uint32_t>(blob.size()),
                           nullptr) == 1);
      Check(ClientCreate(&clients[i], nullptr) == 1);
      Check(ClientSetIdentity(clients[i], identities[i], nullptr) == 1);
      Check(ProductRegister(&products[i], clients[i], i == 0 ? "FUZZ-R" : "FUZZ-E", "1.0", nullptr,
                            nullptr, nullptr) == 1);
      // The first processing makes the product's profile and, with the report of its item,
      // the identity's request MAC; later ones only use them.
      const server::Bytes item =
          server::List(0x4031, {server::Text(0x4030, "warm"), server::Text(0x4055, "key-warm")});
      const server::Bytes warm = server::SignedResponse(
          {server::U32(1, 0x4001), server::U32(36, 16384), server::List(0x401C, {item})},
          *signers[i], {identity.signature_type, identity.algorithm_id, 0});
      Process(i, warm);
    }
  }

  void Process(int which, const server::Bytes& response) {
    Product* product = products[which];
    UpdateClient* client = clients[which];
    ErrorRecord* err = nullptr;
    Check(ErrCreate(&err, 0) == 1);
    std::uint32_t status = 0;
    ByteBuffer* reports = nullptr;
    const auto length = static_cast<std::uint32_t>(response.size());
    const int ok = UpdateProcessResponse(product, client, response.data(), length, 1, &status,
                                         &reports, nullptr, err);
    UpdateList* list = nullptr;
    ProductGetUpdateList(&list, product, nullptr);
    if (ok) {
      Check(list != nullptr);
      std::uint32_t count = 0;
      Check(UpdateListGetCount(client, product, &count, nullptr) == 1);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        Check(UpdateItemGetCondResult(client, product, i, &value, nullptr) == 1);
        Check(UpdateItemGetKind(client, product, i, &value, nullptr) == 1 && value <= 2);
        char* text = nullptr;
        UpdateItemGetField(client, product, i, 24, &text, nullptr);
        Check(text != nullptr);
        TrackedFree(text);
      }
      Check(UpdateListFree(client, product, nullptr) == 1);
    } else {
      Check(list == nullptr && reports == nullptr && ErrGetCode(err) != 0);
    }
    if (reports != nullptr) BufferFree(&reports, nullptr);
    ErrDestroy(&err);
    // The profile's store keeps the path it selected last; the same selection every time
    // keeps the heap comparable.
    char* segment = nullptr;
    ProfileGetAttribute(product, client, kProfileDefaultGroup, kProfileSegment, &segment, nullptr);
    TrackedFree(segment);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup* const setup = new Setup;
  if (size < 1 || size > 0x10000) return 0;
  const int which = data[0] & 1;
  const server::Bytes body(data + 1, data + size);
  server::Bytes response;
  try {
    const std::vector<server::Bytes> elements{body};
    response = (data[0] & 4) != 0
                   ? server::Message(elements)
                   : server::SignedResponse(elements, *setup->signers[which],
                                            {which == 0 ? 3u : 4u, which == 0 ? 16u : 2u, 0});
  } catch (const std::exception&) {
    response = server::Message({body});  // elements the server's side cannot read
  }
  if ((data[0] & 2) != 0) {
    const server::Bytes first = response;
    response.insert(response.end(), first.begin(), first.end());
  }
  const std::uint32_t before = TrackedGetBytesInUse();
  setup->Process(which, response);
  Check(TrackedGetBytesInUse() == before);
  return 0;
}
