// libFuzzer target for the processing of the server's replies to the profile's requests:
// profile responses, status replies to attribute messages and the server's error lists. The
// first byte chooses what the rest becomes: bits 0-1 pick the reader (0 a profile response
// the target signs with the identity's key, 1 a profile response as given, 2 the reply to an
// attribute message, 3 the status scan with an error list); bit 2 clear puts the rest behind
// a message header, set takes it as a whole message (checksum rewritten either way). So the
// code behind the signature check is reached. Each input starts from an empty memory store
// with one client and product, and must leave nothing on the tracked heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "client/client.h"
#include "client/envelope.h"
#include "client/product.h"
#include "client/profile_exchange.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/bin_message.h"
#include "services/message/request_message.h"
#include "services/message/server_error.h"
#include "services/signing/identity_data.h"
#include "services/signing/message_signing.h"
#include "session/session_context.h"
#include "tests/fuzz/fix_checksums.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

const server::Signer& TestSigner() {
  static const server::Signer* const signer = server::MakeRsaSigner("SHA256", 1024).release();
  return *signer;
}

IdentityData* MakeIdentity() {
  server::Identity identity;
  identity.slot0 = TestSigner().PublicKey();
  const server::Bytes blob = server::IdentityBlob(identity);
  IdentityData* out = nullptr;
  if (!IdentityCreate(&out, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr)) {
    std::abort();
  }
  // The identity keeps its request MAC from the first signature on: one signature here, so
  // that the inputs' heap balance does not count it.
  BinMessage* message = nullptr;
  if (!MsgCreate(&message, nullptr) || !MsgAddU32(message, 1, 0x4002, nullptr) ||
      !SigSignMessage(message, 0, out, nullptr)) {
    std::abort();
  }
  MsgFree(&message);
  return out;
}

// The bytes a reader gets: the elements behind a header, signed when asked, or the input as a
// whole message.
std::vector<std::uint8_t> Response(const std::uint8_t* data, std::size_t size, bool whole,
                                   bool sign) {
  std::vector<std::uint8_t> out;
  if (whole) {
    out.assign(data, data + size);
  } else {
    const server::Bytes elements(data, data + size);
    out = server::Message({elements});
    if (sign) {
      try {
        out = server::SignedResponse({elements}, TestSigner(), {});
      } catch (const std::exception&) {
        // Elements the server side cannot read go out unsigned.
      }
    }
  }
  FixChecksums(out.data(), static_cast<std::uint32_t>(out.size()));
  return out;
}

void Run(int reader, const std::vector<std::uint8_t>& bytes, UpdateClient* client, Product* product,
         ErrorRecord* err) {
  const std::uint8_t* data = bytes.empty() ? nullptr : bytes.data();
  const auto count = static_cast<std::uint32_t>(bytes.size());
  ServerErrorList* errors = nullptr;
  if (!ServerErrorListCreate(&errors, err)) std::abort();
  int result = 1;
  if (reader <= 1) {
    result = ProfileProcessResponse(client, product, data, count, errors, err);
  } else if (reader == 2) {
    std::uint32_t status = 0;
    result = ProfileProcessAttrReply(product, client, data, count, &status, errors, err);
  } else {
    BinMessage* message = nullptr;
    if (MsgParse(&message, data, count, err)) {
      std::uint32_t status = 0;
      result = ResponseStatus(message, &status, errors, err);
      if (result == 1 && status != kServerStatusSuccess) std::abort();
      MsgFree(&message);
    } else {
      result = 0;
    }
  }
  if (result == 0 && ErrGetCode(err) == 0) std::abort();
  // The profile stays usable whatever was read.
  BinMessage* message = nullptr;
  if (BuildProfileAttrMessage(product, client, 1, 0, &message, err)) MsgFree(&message);
  ServerErrorListDestroy(&errors, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  static IdentityData* const identity = MakeIdentity();
  const int reader = data[0] & 3;
  const std::vector<std::uint8_t> bytes =
      Response(data + 1, size - 1, (data[0] & 4) != 0, reader == 0);

  const std::uint32_t before = TrackedGetBytesInUse();
  {
    SessionContext context;
    ErrorRecord* err = nullptr;
    ErrCreate(&err, 0);
    if (!context.SetCustomHostId("fuzz-host", err)) std::abort();
    SessionActivateContext(&context);
    UpdateClient* client = nullptr;
    Product* product = nullptr;
    if (!ClientCreate(&client, err) || !ClientSetIdentity(client, identity, err) ||
        !ProductRegister(&product, client, "FUZZ", "1.0", nullptr, nullptr, err)) {
      std::abort();
    }
    Run(reader, bytes, client, product, err);
    ProductDestroy(&product, client, nullptr);
    ClientDestroy(&client, nullptr);
    ErrDestroy(&err);
    SessionActivateContext(nullptr);
  }
  if (TrackedGetBytesInUse() != before) std::abort();
  return 0;
}
