// libFuzzer target for reading upload responses. The first byte chooses the form: bit 0 clear
// signs the message here with the identity's key, so that mutations reach past the signature
// to the body; bit 1 clear puts tag 1 = 0x4012 in front, set leaves the type to the input
// (a status reply, another type, none). The rest is the message's elements in wire form. The
// set has three entries. A refused response must report an error and leave no entry with a
// result; nothing may stay on the tracked heap.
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
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

struct Fixture {
  std::unique_ptr<server::Signer> signer = server::MakeRsaSigner("SHA256", 1024);
  IdentityData* identity = nullptr;
  UpdateClient client{};
  Product product{};
  std::string file;

  Fixture() {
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
