#include "client/file_signature.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/text_codec.h"
#include "platform/trust.h"
#include "platform/win_error.h"

namespace {

constexpr std::uint32_t kPathUnits = 256;
constexpr std::uint32_t kNameBytes = 256;

// The path in UTF-16 with its NUL, within kPathUnits units.
bool WidePath(const char* path, char16_t (&wide)[kPathUnits]) {
  if (path == nullptr) return false;
  const std::size_t length = std::strlen(path) + 1;
  std::uint32_t count = 0;
  // No UTF-8 form of kPathUnits units is longer than three bytes a unit.
  return length <= kPathUnits * 3 && plat::Utf8ToUtf16(path, static_cast<std::uint32_t>(length),
                                                       wide, kPathUnits, &count) == win::kSuccess;
}

void ReportVerdict(std::uint32_t verdict, std::uint32_t last_error, const char* path) {
  switch (verdict) {
    case plat::kCryptESecuritySettings:
      std::printf(
          "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher "
          "wasn't explicitly trusted by the admin and admin policy has disabled user trust. No "
          "signature, publisher or timestamp errors.\n");
      break;
    case plat::kTrustESubjectNotTrusted:
      std::printf("The signature is present, but not trusted.\n");
      break;
    case plat::kTrustENoSignature:
      if (last_error == plat::kTrustENoSignature || last_error == plat::kTrustESubjectFormUnknown ||
          last_error == plat::kTrustEProviderUnknown) {
        std::printf("The file \"%s\" is not signed.\n", path);
      } else {
        std::printf(
            "An unknown error occurred trying to verify the signature of the \"%s\" file.\n", path);
      }
      break;
    case plat::kTrustEExplicitDistrust:
      std::printf("The signature is present, but specifically disallowed.\n");
      break;
    default:
      std::printf("Error is: 0x%x.\n", static_cast<unsigned>(verdict));
      break;
  }
  std::fflush(stdout);
}

}  // namespace

int VerifyFileSignature(const char* path) {
  char16_t wide[kPathUnits];
  if (!WidePath(path, wide)) return 0;
  const std::uint32_t verdict = plat::WinVerifyTrustFile(wide);
  if (verdict == 0) return 1;
  ReportVerdict(verdict, win::GetLastError(), path);
  return 0;
}

int SignerNameMatches(const char* path, const char* expected_name) {
  char16_t wide[kPathUnits];
  if (expected_name == nullptr || !WidePath(path, wide)) return 0;
  char16_t name[kNameBytes];
  std::uint32_t units = 0;
  if (plat::GetSignerDisplayName(wide, name, kNameBytes, &units) != win::kSuccess) return 0;
  char utf8[kNameBytes];
  std::uint32_t bytes = 0;
  if (plat::Utf16ToUtf8(name, units, utf8, kNameBytes, &bytes) != win::kSuccess) return 0;
  return std::strcmp(utf8, expected_name) == 0 ? 1 : 0;
}
