// libFuzzer target for reading the server's answers to uploads: upload responses and the
// replies to usage-data requests. The first byte chooses the form: bit 0 clear signs the
// message here with the identity's key, so that mutations reach past the signature to the
// body; bit 1 clear puts tag 1 = 0x4012 in front, set leaves the type to the input (a status
// reply, another type, none); bit 2 hands the message to the usage-data reply instead, bit 3
// choosing peek over accept. The rest is the message's elements in wire form. The upload set
// has three entries. A refused answer must report an error and leave no entry with a result;
// nothing may stay on the tracked heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/records.h"
#include "client/uploads.h"
#include "client/usage_data.h"
#include "client/usage_store.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

struct Fixture {
  std::unique_ptr<server::Signer> signer = server::MakeRsaSigner("SHA256", 1024);
  IdentityData* identity = nullptr;
  UpdateClient client{};
  Product product{};
  std::string file;
  char code[4] = "ABC";
  SessionContext* session = new SessionContext;  // memory stores; lives as long as the run

  Fixture() {
    product.code = code;
    server::Identity identity_fields;
    identity_fields.slot0 = identity_fields.slot1 = signer->PublicKey();
    const server::Bytes blob = server::IdentityBlob(identity_fields);
    if (!IdentityCreate(&identity, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr)) {
      std::abort();
    }
    client.identity = identity;
    file = (std::filesystem::temp_directory_path() / "zyk-upload-fuzz.bin").string();
    std::ofstream(file, std::ios::binary) << "contents";
  }
};

// The usage-data reply; the product's store references it opened are closed again.
void UsageReply(Fixture& fixture, std::uint8_t form, const server::Bytes& reply) {
  SessionActivateContext(fixture.session);
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  std::int32_t status = 0;
  std::uint32_t sent = 0;
  std::uint32_t remaining = 0;
  std::uint32_t removed = 0;
  const std::uint32_t mode = (form & 8) != 0 ? kInstrPeek : kInstrAccept;
  if (!InstrProcessUploadResponse(&fixture.product, &fixture.client, nullptr, reply.data(),
                                  static_cast<std::uint32_t>(reply.size()), &status, &sent,
                                  &remaining, &removed, mode, nullptr, err)) {
    if (ErrGetCode(err) == 0) std::abort();
  } else if (ErrGetCode(err) != 0 || status != 16384 || removed > 1) {
    std::abort();
  }
  ErrDestroy(&err);
  Product& product = fixture.product;
  for (std::uint32_t i = 0; i < product.instr_store_count; ++i) {
    InstrStoreClose(&product.instr_stores[i]->store, nullptr);
    TrackedFree(product.instr_stores[i]->name);
    TrackedFree(product.instr_stores[i]);
  }
  TrackedFree(product.instr_stores);
  product.instr_stores = nullptr;
  product.instr_store_count = product.instr_store_capacity = 0;
  SessionActivateContext(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  static Fixture fixture;
  const std::uint32_t before = TrackedGetBytesInUse();

  std::vector<server::Bytes> elements;
  if ((data[0] & 2) == 0) elements.push_back(server::U32(1, 0x4012));
  elements.emplace_back(data + 1, data + size);
  server::Bytes response;
  if ((data[0] & 1) == 0) {
    try {
      response = server::SignedResponse(elements, *fixture.signer, server::SignatureFields{});
    } catch (const std::exception&) {
      // Elements the server cannot walk are sent unsigned.
    }
  }
  if (response.empty()) response = server::Message(elements);
  if ((data[0] & 4) != 0) {
    UsageReply(fixture, data[0], response);
    if (TrackedGetBytesInUse() != before) std::abort();
    return 0;
  }

  UploadSet* set = nullptr;
  if (!UploadSetCreate(&set, &fixture.client, &fixture.product, fixture.file.c_str(), "a", "b",
                       nullptr, nullptr) ||
      !UploadSetAddEntry(set, fixture.file.c_str(), nullptr, nullptr, nullptr, nullptr) ||
      !UploadSetAddEntry(set, fixture.file.c_str(), "c", nullptr, nullptr, nullptr)) {
    std::abort();
  }
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  std::uint32_t status = 0xA5A5A5A5;
  if (UploadProcessResponse(set, &fixture.client, &fixture.product, response.data(),
                            static_cast<std::uint32_t>(response.size()), &status, nullptr, err)) {
    if (ErrGetCode(err) != 0 || (status > 2 && status != 16384)) std::abort();
  } else {
    if (ErrGetCode(err) == 0 || set->status != 0) std::abort();
    for (std::uint32_t i = 0; i < set->count; ++i) {
      if (set->entries[i]->result_code != 0 || set->entries[i]->result_text != nullptr) {
        std::abort();
      }
    }
  }
  ErrDestroy(&err);
  UploadSetDestroy(&set, nullptr);
  if (TrackedGetBytesInUse() != before) std::abort();
  return 0;
}
