#include "client/file_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/trust.h"
#include "platform/win_error.h"
#include "tests/support/code_signing.h"
#include "tests/support/pe_builder.h"

namespace {

using zyk::test::BuildPe;
using zyk::test::CertSpec;
using zyk::test::Credential;
using zyk::test::ScratchDir;
using zyk::test::SigningKit;
using zyk::test::WriteFile;
using TrustMark = zyk::test::SigningKit::TrustMark;
using plat::testing::TrustVerdict;

struct Checked {
  int result;
  std::string output;
};

Checked Verify(const char* path) {
  testing::internal::CaptureStdout();
  const int result = VerifyFileSignature(path);
  return {result, testing::internal::GetCapturedStdout()};
}

// Every verdict the check can meet, as the platform answers it, and the line it writes.
TEST(VerifyFileSignature, WritesOneLinePerFailedVerdict) {
  const std::string path = "/downloads/Setup \xC3\xA9t\xC3\xA9.exe";
  const std::string not_signed = "The file \"" + path + "\" is not signed.\n";
  const std::string unknown =
      "An unknown error occurred trying to verify the signature of the \"" + path + "\" file.\n";
  const struct {
    TrustVerdict verdict;
    int result;
    std::string output;
  } kCases[] = {
      {{0, 0}, 1, ""},
      {{plat::kCryptESecuritySettings, plat::kCryptESecuritySettings},
       0,
       "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't "
       "explicitly trusted by the admin and admin policy has disabled user trust. No signature, "
       "publisher or timestamp errors.\n"},
      {{plat::kTrustESubjectNotTrusted, plat::kTrustESubjectNotTrusted},
       0,
       "The signature is present, but not trusted.\n"},
      {{plat::kTrustENoSignature, plat::kTrustENoSignature}, 0, not_signed},
      {{plat::kTrustENoSignature, plat::kTrustESubjectFormUnknown}, 0, not_signed},
      {{plat::kTrustENoSignature, plat::kTrustEProviderUnknown}, 0, not_signed},
      {{plat::kTrustENoSignature, win::kFileNotFound}, 0, unknown},
      {{plat::kTrustENoSignature, win::kBadExeFormat}, 0, unknown},
      {{plat::kTrustENoSignature, 0}, 0, unknown},
      {{plat::kTrustEExplicitDistrust, plat::kTrustEExplicitDistrust},
       0,
       "The signature is present, but specifically disallowed.\n"},
      {{plat::kTrustEBadDigest, plat::kTrustEBadDigest}, 0, "Error is: 0x80096010.\n"},
      {{plat::kCertEUntrustedRoot, plat::kCertEUntrustedRoot}, 0, "Error is: 0x800b0109.\n"},
      {{0x80070005, 0x80070005}, 0, "Error is: 0x80070005.\n"},
  };
  for (const auto& c : kCases) {
    const plat::testing::TrustVerdictScope pin(c.verdict);
    const Checked checked = Verify(path.c_str());
    EXPECT_EQ(checked.result, c.result)
        << std::hex << c.verdict.result << " " << c.verdict.last_error;
    EXPECT_EQ(checked.output, c.output)
        << std::hex << c.verdict.result << " " << c.verdict.last_error;
  }
}

TEST(VerifyFileSignature, TakesPathsOfAtMost255Utf16Units) {
  const plat::testing::TrustVerdictScope pin({0, 0});
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string emojis;
  for (int i = 0; i < 127; ++i) emojis += emoji;
  const struct {
    std::string path;
    int result;
  } kCases[] = {
      {std::string(255, 'a'), 1},
      {std::string(256, 'a'), 0},
      {std::string(255, 'a').insert(0, "\xC3\xA9"), 0},
      {emojis + "a", 1},
      {emojis + emoji, 0},
      {"bad \xC3 utf-8", 0},
      {"overlong \xC0\xAF", 0},
  };
  for (const auto& c : kCases) {
    const Checked checked = Verify(c.path.c_str());
    EXPECT_EQ(checked.result, c.result) << c.path.size();
    EXPECT_EQ(checked.output, "") << c.path.size();
  }
  EXPECT_EQ(Verify(nullptr).result, 0);
  EXPECT_EQ(SignerNameMatches(std::string(256, 'a').c_str(), "a"), 0);
}

TEST(VerifyFileSignature, ReportsFilesWithoutSignatureAsTheyAre) {
  ScratchDir scratch;
  const std::string unsigned_pe = scratch.File("unsigned.exe");
  const std::string text = scratch.File("readme.txt");
  const std::string missing = scratch.File("missing.exe");
  ASSERT_TRUE(WriteFile(unsigned_pe, BuildPe().bytes));
  ASSERT_TRUE(WriteFile(text, std::vector<std::uint8_t>(100, 'x')));
  EXPECT_EQ(Verify(unsigned_pe.c_str()).output,
            "The file \"" + unsigned_pe + "\" is not signed.\n");
  EXPECT_EQ(Verify(text.c_str()).output, "The file \"" + text + "\" is not signed.\n");
  EXPECT_EQ(Verify(missing.c_str()).output,
            "An unknown error occurred trying to verify the signature of the \"" + missing +
                "\" file.\n");
  EXPECT_EQ(SignerNameMatches(unsigned_pe.c_str(), ""), 0);
  EXPECT_EQ(SignerNameMatches(missing.c_str(), ""), 0);
}

// Images signed at test time by a CA made for the test.
class SignedFileTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!zyk::test::OsslsigncodeAvailable()) GTEST_SKIP() << zyk::test::kNoOsslsigncode;
    kit_ = std::make_unique<SigningKit>(scratch_.path());
    root_ = kit_->MakeCa("Zykorin Test Root");
    ASSERT_NE(root_, nullptr);
    ASSERT_TRUE(kit_->WriteTrustStore(root_, TrustMark::kNone, scratch_.File("root.pem")));
    ASSERT_TRUE(WriteFile(scratch_.File("unsigned.exe"), BuildPe().bytes));
  }

  std::string SignedBy(const std::string& name, const std::string& common_name,
                       std::vector<const Credential*> extra = {}) {
    CertSpec spec;
    spec.subject = {{"O", "Zykorin"}, {"CN", common_name}};
    spec.ec_key = true;
    const Credential* leaf = kit_->MakeLeaf(name, spec, root_);
    const std::string out = scratch_.File(name + ".exe");
    EXPECT_TRUE(leaf != nullptr && kit_->Sign(scratch_.File("unsigned.exe"), out, leaf, extra));
    return out;
  }

  ScratchDir scratch_;
  std::unique_ptr<SigningKit> kit_;
  const Credential* root_ = nullptr;
};

TEST_F(SignedFileTest, AcceptsATrustedSignatureOfTheNamedPublisher) {
  const plat::testing::TrustStoreScope store(scratch_.File("root.pem").c_str());
  const std::string file = SignedBy("publisher", "Zykorin Test Publisher");
  const Checked checked = Verify(file.c_str());
  EXPECT_EQ(checked.result, 1);
  EXPECT_EQ(checked.output, "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(SignerNameMatches(file.c_str(), "Zykorin Test Publisher"), 1);
  for (const char* other :
       {"Zykorin Test Publisher ", "zykorin test publisher", "Zykorin Test", "Zykorin", ""}) {
    EXPECT_EQ(SignerNameMatches(file.c_str(), other), 0) << other;
  }
  EXPECT_EQ(SignerNameMatches(file.c_str(), nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SignedFileTest, ReportsTamperedAndUntrustedSignatures) {
  const std::string file = SignedBy("publisher", "Zykorin Test Publisher", {root_});
  std::vector<std::uint8_t> bytes = zyk::test::ReadFile(file);
  bytes[0x200 + 3] ^= 0x40;
  const std::string tampered = scratch_.File("tampered.exe");
  ASSERT_TRUE(WriteFile(tampered, bytes));
  ASSERT_TRUE(
      kit_->WriteTrustStore(root_, TrustMark::kRejectCodeSigning, scratch_.File("rejected.pem")));
  ASSERT_TRUE(kit_->WriteTrustStore(root_, TrustMark::kTrustServerAuthOnly,
                                    scratch_.File("server_only.pem")));
  const struct {
    std::string file;
    const char* store;  // null: the system's CA certificates
    std::string output;
  } kCases[] = {
      {tampered, "root.pem", "Error is: 0x80096010.\n"},
      {file, nullptr, "Error is: 0x800b0109.\n"},
      {file, "rejected.pem", "The signature is present, but specifically disallowed.\n"},
      {file, "server_only.pem", "The signature is present, but not trusted.\n"},
  };
  for (const auto& c : kCases) {
    const std::string store = c.store != nullptr ? scratch_.File(c.store) : "";
    const plat::testing::TrustStoreScope scope(c.store != nullptr ? store.c_str() : nullptr);
    const Checked checked = Verify(c.file.c_str());
    EXPECT_EQ(checked.result, 0) << c.output;
    EXPECT_EQ(checked.output, c.output);
  }
}

TEST_F(SignedFileTest, ComparesTheNameWithin256BytesOfUtf8) {
  const std::string e_acute = "\xC3\xA9";
  std::string fits;  // 255 bytes: 127 two-byte letters and one more
  for (int i = 0; i < 127; ++i) fits += e_acute;
  fits += "a";
  std::string too_long;  // 256 bytes, no room for the NUL
  for (int i = 0; i < 128; ++i) too_long += e_acute;
  const std::string utf8_name = "Z\xC3\xBCrich \xE2\x82\xAC Signer";
  const struct {
    std::string common_name;
    std::string expected;
    int matches;
  } kCases[] = {
      {utf8_name, utf8_name, 1},
      {utf8_name, "Zurich \xE2\x82\xAC Signer", 0},
      {fits, fits, 1},
      {too_long, too_long, 0},
      {too_long, too_long.substr(0, 255), 0},
      {std::string(300, 'x'), std::string(255, 'x'), 0},
  };
  int index = 0;
  for (const auto& c : kCases) {
    const std::string file = SignedBy("name" + std::to_string(index++), c.common_name);
    EXPECT_EQ(SignerNameMatches(file.c_str(), c.expected.c_str()), c.matches)
        << c.common_name.size() << " " << c.expected.size();
  }
}

}  // namespace
