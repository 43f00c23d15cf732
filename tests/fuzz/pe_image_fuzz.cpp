// libFuzzer target for the PE reader and the signature checks: any bytes are read as a PE
// image for its layout, its version block and its certificate table, and go through the
// trust verification and the signer's name with a fixed store (the root that signed the
// seeds), so mutated signatures reach the signer-info and chain checks. Nothing may read
// outside the input, and every answer must be one the interfaces document.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/file_version.h"
#include "platform/pe_image.h"
#include "platform/testing.h"
#include "platform/trust.h"
#include "platform/win_error.h"

namespace {

// The one certificate written to the trust store. The seeds' signatures chain to it, so replacing
// it means signing the seeds again; otherwise their verdicts stop at an unknown root.
constexpr char kSeedRoot[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDJjCCAg6gAwIBAgICUAEwDQYJKoZIhvcNAQELBQAwMzEVMBMGA1UECgwMWnlr\n"
    "b3JpbiBUZXN0MRowGAYDVQQDDBFaeWtvcmluIEZ1enogUm9vdDAgFw0yNjEyMzAw\n"
    "MzAyMTFaGA8yMTI2MTIwNzAzMDIxMVowMzEVMBMGA1UECgwMWnlrb3JpbiBUZXN0\n"
    "MRowGAYDVQQDDBFaeWtvcmluIEZ1enogUm9vdDCCASIwDQYJKoZIhvcNAQEBBQAD\n"
    "ggEPADCCAQoCggEBAKx9TiG/qXA5sUxEnRwkkkNoyOiCFtwC+FCL50zt+rmqrBbi\n"
    "2jLi5K/s1XpBvk4ck5hrd207lQiCDEBd+CkQI0JRtTOoFf+5yRoIavG/M08Mo0QH\n"
    "Qk8lW4aRYB/gpbQxpbG7UHVw13jrqPgy6+4AQTHAb6YrAfNZz20I85VVB/3p9ztM\n"
    "+hE8bgukehOwNtDkIYJNv04lkFNgO2/VKYiwby60CN8q8bLdFIrZvtgeR70IpDvC\n"
    "DupoPKsDLml06RdEtSDltr1RZZ3Yw+yx3mApJmfNpn2BVqM/e3bp9guENF0seR5v\n"
    "PEI8w9pIme4xRk081bAwXwZRaptI3ZZd2uoWyAUCAwEAAaNCMEAwDwYDVR0TAQH/\n"
    "BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAQYwHQYDVR0OBBYEFIC0KO4UEfpwcXLoI9ga\n"
    "mothrp0BMA0GCSqGSIb3DQEBCwUAA4IBAQCHgu7Eg+N0M8+D7Fhw7XjHl6bYj/cf\n"
    "/1Bg0/ASLNGYlX4lr4FL3BqEoCjDYg/s+X9pwOckw5Di6xk355MAh4B/6jVBRIMD\n"
    "4J2RGuudxWxe4Qo1/W6WhLtz4okyhPLYlWS+v5N7qXR1YSncm2id0E8mZhY8nPOv\n"
    "5H42bjFuR16MV9QdADEV/y8WG2rc2cTWJ1GmVaqDNuweQaeqlImgPAYe+nicsFRy\n"
    "XVRpEeI4Oybwe6hakHgjcKvPj2GgymuSpHUtT41S0h0fp/L18sVFTUah9rtVLgwT\n"
    "Rd5kXpaOWdWCvFRHE0QrNDkAzRDUgekYKRgBSeWgrv5I+qzB1T3eAqO1\n"
    "-----END CERTIFICATE-----\n";

// Kept at namespace scope because an atexit handler takes no arguments and RemoveStore still needs
// the path.
std::string store_path;

void RemoveStore() {
  if (!store_path.empty()) ::unlink(store_path.c_str());
}

// The closed list of answers VerifyImageTrust may give, 0 being success. A verdict added to the
// verifier has to be added here too, or the first input that reaches it aborts the run.
bool KnownVerdict(std::uint32_t result) {
  switch (result) {
    case 0:
    case plat::kTrustENoSignature:
    case plat::kTrustESubjectFormUnknown:
    case plat::kTrustESubjectNotTrusted:
    case plat::kCertEExpired:
    case plat::kCertEUntrustedRoot:
    case plat::kCertEChaining:
    case plat::kCertEWrongUsage:
    case plat::kTrustEExplicitDistrust:
    case plat::kTrustENoSignerCert:
    case plat::kTrustECertSignature:
    case plat::kTrustEBadDigest:
    case plat::kTrustEBasicConstraints:
    case plat::kCryptEUnknownAlgo:
    case plat::kCryptEBadMsg:
    case plat::kCryptENoSigner:
    case plat::kCryptEAsn1Eod:
    case plat::kCryptEAsn1BadTag:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A writable array, since mkstemp replaces the X's in place; the unique name keeps parallel runs
  // off each other's store.
  char path[] = "/tmp/pe_image_fuzz_store_XXXXXX";
  const int fd = ::mkstemp(path);
  // The "- 1" leaves out the literal's NUL, so the file holds PEM text only. A short write aborts
  // as well as a failed one.
  if (fd < 0 || ::write(fd, kSeedRoot, sizeof kSeedRoot - 1) != sizeof kSeedRoot - 1) std::abort();
  ::close(fd);
  store_path = path;
  std::atexit(RemoveStore);
  // store_path is not changed after this, so the pointer stays valid while inputs run.
  plat::testing::SetTrustStoreFile(store_path.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The cap also keeps the casts of sizes to 32 bits below lossless.
  if (size > 0x100000) return 0;
  // Heap copy so that ASan sees every byte past the end.
  std::vector<std::uint8_t> input(data, data + size);
  const plat::MemorySource image(input.data(), input.size());

  plat::PeLayout layout;
  // A refused layout is a valid outcome; the later checks run on the input either way.
  if (plat::PeReadLayout(image, &layout) == 0) {
    if (layout.directory_count > plat::kPeMaxDirectories ||
        layout.section_count > plat::kPeMaxSections || layout.headers_end > size) {
      std::abort();
    }
    std::uint32_t table_offset = 0;
    std::vector<std::uint8_t> table;
    if (plat::PeReadCertificateTable(image, layout, &table_offset, &table) == 0 && !table.empty()) {
      // The table must lie between the headers and the end of the input. With 0x1000 bytes of
      // input, a table at 0xE00 may hold 0x200 bytes, but not 0x208.
      if (table_offset < layout.headers_end || table_offset + table.size() > size) std::abort();
      bool found = false;
      std::uint32_t offset = 0;
      std::uint32_t length = 0;
      // The offset counts from the start of the table, whose first entry opens with an 8-byte
      // header. Widening before the addition matters: in 32 bits, 0xFFFFFFF8 + 0x10 would wrap to
      // 8 and pass.
      if (plat::PeFindSignedData(table, &found, &offset, &length) == 0 && found &&
          (offset < 8 || std::size_t{offset} + length > table.size())) {
        std::abort();
      }
    }
  }

  std::vector<std::uint8_t> block;
  if (plat::ReadVersionBlock(image, &block) == 0) {
    if (block.empty() || block.size() > plat::kMaxVersionBlock) std::abort();
    plat::FixedFileInfo info{};
    // The query may refuse the block; only a success has to deliver the fixed signature.
    if (plat::VerQueryRootValue(block.data(), static_cast<std::uint32_t>(block.size()), &info) ==
            0 &&
        info.signature != plat::kFixedFileInfoSignature) {
      std::abort();
    }
  }
  // The input itself as a version block.
  plat::FixedFileInfo info{};
  (void)plat::VerQueryRootValue(input.data(), static_cast<std::uint32_t>(size), &info);

  const std::uint32_t verdict = plat::VerifyImageTrust(image);
  if (!KnownVerdict(verdict)) std::abort();
  // The last error must repeat the verdict, 0 included. Only the no-signature verdict is exempt,
  // as the last error may then differ.
  if (verdict != plat::kTrustENoSignature && win::GetLastError() != verdict) std::abort();

  char16_t name[256];
  std::uint32_t count = 0;
  // The count includes the terminator: "Ab" gives 3, with the NUL at name[2].
  if (plat::GetImageSignerDisplayName(image, name, 256, &count) == 0) {
    if (count == 0 || count > 256 || name[count - 1] != u'\0') std::abort();
    // No NUL may come earlier, or the count and the string would disagree on the length. An empty
    // name has count 1 and skips the loop.
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
      if (name[i] == u'\0') std::abort();
    }
  }
  return 0;
}
