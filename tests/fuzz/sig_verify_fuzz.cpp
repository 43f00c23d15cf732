// libFuzzer target for response verification. Bit 0 of the first byte chooses the identity:
// RSA (type 3, algorithm 16; slots 0 and 4 the RSA key, slot 1 the EC point) or ECDSA (type
// 4, curve 1; slot 0 the EC point, slot 1 the RSA key), so that keys of the wrong kind reach
// the verifiers too. The rest is the response; bit 1 set leaves its checksum as it is, clear
// rewrites it first. The keys are fixed so that the seeds carry valid signatures. A failed
// verification must report an error and leave the slot flag alone, and nothing may stay on
// the tracked heap or among the crypto handles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/testing.h"
#include "services/core/big_endian.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/signing/identity_data.h"
#include "services/signing/message_signing.h"
#include "tests/fuzz/fix_checksums.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

constexpr std::uint8_t kRsaPublicKey[] = {
    0x30, 0x81, 0x9F, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01,
    0x01, 0x05, 0x00, 0x03, 0x81, 0x8D, 0x00, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00, 0xC5,
    0x29, 0x58, 0xF4, 0x04, 0xA7, 0xCD, 0x5D, 0xE7, 0x1C, 0xD0, 0x4A, 0x0E, 0x35, 0x44, 0xF8,
    0x7C, 0x96, 0x38, 0xEE, 0x04, 0x44, 0x20, 0xDD, 0xA6, 0xC9, 0xF7, 0xAD, 0x12, 0xE7, 0x4C,
    0x98, 0xDF, 0xA9, 0xF3, 0xFF, 0x6E, 0xAA, 0x01, 0x28, 0xC2, 0x98, 0xBD, 0x5B, 0xAD, 0x51,
    0x88, 0x98, 0xC2, 0x13, 0xF7, 0x43, 0xF1, 0x8B, 0x01, 0x1A, 0x24, 0x15, 0x85, 0x5E, 0xCF,
    0xA8, 0x5E, 0xA8, 0x68, 0x2C, 0xC6, 0x37, 0xBF, 0x36, 0xC5, 0x0A, 0x00, 0x60, 0x24, 0x1A,
    0x33, 0x47, 0x3A, 0xF4, 0xF6, 0x50, 0xEB, 0x48, 0x53, 0x8A, 0x19, 0xFE, 0xB7, 0x1F, 0x6B,
    0x03, 0x6F, 0xEE, 0x1B, 0xDC, 0x18, 0xD5, 0x85, 0xCD, 0xE5, 0x38, 0xCF, 0x3F, 0x0C, 0x77,
    0x93, 0x07, 0x19, 0x23, 0xE5, 0x03, 0xE0, 0xDB, 0xFC, 0x29, 0xDD, 0x23, 0x43, 0x7F, 0x15,
    0xAB, 0xD6, 0xEB, 0x68, 0xAF, 0xFC, 0xC9, 0x02, 0x03, 0x01, 0x00, 0x01,
};
constexpr std::uint8_t kEcPoint[] = {
    0x04, 0x07, 0xD9, 0x49, 0xF6, 0x03, 0x4B, 0x0D, 0x97, 0x9C, 0x01, 0x89, 0x20, 0x8F, 0x30,
    0x4F, 0x33, 0x02, 0x9B, 0x20, 0x7E, 0x2B, 0x00, 0xCC, 0x39, 0xC7, 0x1B, 0x2E, 0x1F, 0xFA,
    0xBA, 0xC3, 0x91, 0xDF, 0x22, 0x6F, 0xDC, 0x9C, 0x62, 0xDD, 0x17, 0x76, 0x81,
};

IdentityData* MakeIdentity(bool ecdsa) {
  const server::Bytes rsa(std::begin(kRsaPublicKey), std::end(kRsaPublicKey));
  const server::Bytes point(std::begin(kEcPoint), std::end(kEcPoint));
  server::Identity identity;
  identity.signature_type = ecdsa ? 4 : 3;
  identity.algorithm_id = ecdsa ? 1 : 16;
  identity.slot0 = ecdsa ? point : rsa;
  identity.slot1 = ecdsa ? rsa : point;
  identity.slot4 = rsa;
  const server::Bytes blob = server::IdentityBlob(identity);
  IdentityData* out = nullptr;
  if (!IdentityCreate(&out, blob.data(), static_cast<std::uint32_t>(blob.size()), nullptr)) {
    std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x100000) return 0;
  static IdentityData* const identities[2] = {MakeIdentity(false), MakeIdentity(true)};
  const IdentityData* identity = identities[data[0] & 1];
  const std::uint32_t before = TrackedGetBytesInUse();
  // An exact-size copy, so that any read past the input is seen.
  std::vector<std::uint8_t> input(data + 1, data + size);
  const auto count = static_cast<std::uint32_t>(input.size());
  if ((data[0] & 2) == 0) FixChecksums(input.data(), count);
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  constexpr std::uint32_t kUntouched = 0xA5A5A5A5;
  std::uint32_t flag = kUntouched;
  const std::uint8_t* bytes = count != 0 ? input.data() : nullptr;
  if (SigVerifyMessage(identity, bytes, count, &flag, err)) {
    if (ErrGetCode(err) != 0 || flag > 1) std::abort();
  } else if (ErrGetCode(err) == 0 || flag != kUntouched) {
    std::abort();
  }
  ErrDestroy(&err);
  const auto live = plat::testing::LiveCryptHandles();
  if (TrackedGetBytesInUse() != before || live.providers + live.hashes + live.keys != 0) {
    std::abort();
  }
  return 0;
}
