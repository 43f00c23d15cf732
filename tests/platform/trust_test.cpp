/*
 * Checks the Authenticode verification of PE files and the reading of the signer's name. The
 * TrustTest fixture signs a few images once with a test CA; the tests then damage copies of them,
 * rewrite their PKCS #7 message, swap the trust store or sign with unusual certificates. Verify
 * turns each run into an Outcome, the returned code paired with the last error, which is compared
 * with the expected pair. The tests that need no signing tool stand outside the fixture and run
 * without it.
 */
#include "platform/trust.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "tests/support/code_signing.h"
#include "tests/support/pe_builder.h"

namespace {

using zyk::test::BuildPe;
using zyk::test::CertSpec;
using zyk::test::Credential;
using zyk::test::Get32;
using zyk::test::PeSpec;
using zyk::test::Put16;
using zyk::test::Put32;
using zyk::test::ReadFile;
using zyk::test::ScratchDir;
using zyk::test::SigningKit;
using zyk::test::WriteFile;
using TrustMark = zyk::test::SigningKit::TrustMark;

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  EXPECT_EQ(plat::Utf8ToUtf16(text, &wide), 0u) << text;
  return wide;
}

// Both codes are compared together, because a file without a usable signature returns one fixed
// code and gives the reason only as the last error.
struct Outcome {
  std::uint32_t result;
  std::uint32_t last_error;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup and uses it in failure messages; hex
// is the usual notation for these codes.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << std::hex << "{0x" << o.result << ", 0x" << o.last_error << "}";
}

Outcome Verify(const std::string& path) {
  // A value no case expects. Since kTrusted demands a last error of 0, success counts only if the
  // call itself resets it.
  win::SetLastError(0xDEAD);
  const std::uint32_t result = plat::WinVerifyTrustFile(Wide(path).c_str());
  return {result, win::GetLastError()};
}

constexpr Outcome kTrusted{0, 0};
// A signature was found and refused: the returned code and the last error agree.
constexpr Outcome Failed(std::uint32_t result) {
  return {result, result};
}
// No signature could be read from the file. The returned code is then the same for each reason,
// and the last error tells them apart.
constexpr Outcome NotSigned(std::uint32_t reason) {
  return {plat::kTrustENoSignature, reason};
}

// The signature blob of a signed image: its offset in the file and its DER length.
struct Blob {
  // The entry opens with 8 bytes, a 32-bit length, a 16-bit revision at 4 and a 16-bit type at 6,
  // and the message follows them.
  std::uint32_t entry;  // the WIN_CERTIFICATE
  std::uint32_t der;    // bCertificate
  std::uint32_t der_length;
};

Blob FindBlob(const std::vector<std::uint8_t>& bytes) {
  // The DOS header keeps the offset of the PE signature at 0x3C.
  const std::uint32_t nt = Get32(bytes, 0x3C);
  // The optional header starts 24 bytes on, after the 4-byte signature and the 20-byte file
  // header. Its magic 0x020B, stored low byte first, marks PE32+.
  const bool plus = bytes.at(nt + 24) == 0x0B && bytes.at(nt + 25) == 0x02;
  // Data directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one, at 8
  // bytes each. Index 4 is the certificate table, so its field lies at nt + 168 or nt + 152.
  // Unlike the other directories it holds a file offset and not a virtual address, so it can be
  // used as an index directly.
  const std::uint32_t entry = Get32(bytes, nt + 24 + (plus ? 112 : 96) + 4 * 8);
  const std::uint32_t der = entry + 8;
  // The length is computed below for one DER form only, a SEQUENCE whose length takes two bytes.
  // These checks make another form visible.
  EXPECT_EQ(bytes.at(der), 0x30);
  EXPECT_EQ(bytes.at(der + 1), 0x82);
  // The two length bytes are big-endian and do not count the 4 bytes of tag and length: 30 82 05
  // DC gives 4 + 1500 = 1504.
  return {entry, der, 4u + (bytes.at(der + 2) << 8 | bytes.at(der + 3))};
}

// Signed images of one test CA, made once per test program.
class TrustTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the signing tool nothing is made and kit_ stays null; SetUp then skips each test.
    if (!zyk::test::OsslsigncodeAvailable()) return;
    scratch_ = new ScratchDir;
    kit_ = new SigningKit(scratch_->path());
    root_ = kit_->MakeCa("Zykorin Test Root");
    other_root_ = kit_->MakeCa("Other Root");
    CertSpec publisher;
    publisher.subject = {{"O", "Zykorin"}, {"CN", "Zykorin Test Publisher"}};
    publisher_ = kit_->MakeLeaf("publisher", publisher, root_);
    ASSERT_NE(publisher_, nullptr);
    ASSERT_TRUE(WriteFile(File("unsigned.exe"), BuildPe().bytes));
    PeSpec pe32;
    pe32.pe32_plus = false;
    ASSERT_TRUE(WriteFile(File("unsigned32.exe"), BuildPe(pe32).bytes));
    ASSERT_TRUE(kit_->Sign(File("unsigned.exe"), File("signed.exe"), publisher_));
    // Carries the root inside its signature. The chain tests need this twin to tell a root that is
    // not found from one that is found and not trusted.
    ASSERT_TRUE(kit_->Sign(File("unsigned.exe"), File("with_root.exe"), publisher_, {root_}));
    ASSERT_TRUE(
        kit_->Sign(File("unsigned32.exe"), File("signed32_sha1.exe"), publisher_, {}, "sha1"));
    ASSERT_TRUE(kit_->Sign(File("unsigned.exe"), File("sha512.exe"), publisher_, {}, "sha512"));
    ASSERT_TRUE(kit_->WriteTrustStore(root_, TrustMark::kNone, File("root.pem")));
    ASSERT_TRUE(kit_->WriteTrustStore(other_root_, TrustMark::kNone, File("other.pem")));
    ASSERT_TRUE(kit_->WriteTrustStore(root_, TrustMark::kRejectCodeSigning, File("rejected.pem")));
    ASSERT_TRUE(
        kit_->WriteTrustStore(root_, TrustMark::kTrustServerAuthOnly, File("server_only.pem")));
  }
  static void TearDownTestSuite() {
    // The kit works inside the scratch directory, so it goes first.
    delete kit_;
    delete scratch_;
    kit_ = nullptr;
    scratch_ = nullptr;
  }
  void SetUp() override {
    // The skip must come before the assertion, as a null kit_ is expected when the tool is absent.
    if (!zyk::test::OsslsigncodeAvailable()) GTEST_SKIP() << zyk::test::kNoOsslsigncode;
    ASSERT_NE(kit_, nullptr);
  }

  static std::string File(const std::string& name) { return scratch_->File(name); }

  // Signs a fresh image with a leaf of `spec` issued by `issuer`.
  static std::string SignWith(const std::string& name, const CertSpec& spec,
                              const Credential* issuer, std::vector<const Credential*> extra = {}) {
    const Credential* leaf = kit_->MakeLeaf(name, spec, issuer);
    // Not an ASSERT, which cannot be used in a function that returns a value. The null check two
    // lines down keeps a failed leaf away from Sign.
    EXPECT_NE(leaf, nullptr) << name;
    const std::string out = File(name + ".exe");
    EXPECT_TRUE(leaf != nullptr && kit_->Sign(File("unsigned.exe"), out, leaf, extra)) << name;
    return out;
  }

  // Shared by all tests of the suite. The signed files are shared too, so a test that changes one
  // writes the result under another name.
  static ScratchDir* scratch_;
  static SigningKit* kit_;
  static const Credential* root_;
  static const Credential* other_root_;
  static const Credential* publisher_;
};

ScratchDir* TrustTest::scratch_ = nullptr;
SigningKit* TrustTest::kit_ = nullptr;
const Credential* TrustTest::root_ = nullptr;
const Credential* TrustTest::other_root_ = nullptr;
const Credential* TrustTest::publisher_ = nullptr;

TEST_F(TrustTest, AcceptsValidSignaturesOfBothImageFormsAndDigests) {
  const plat::testing::TrustStoreScope store(File("root.pem").c_str());
  for (const char* name : {"signed.exe", "with_root.exe", "signed32_sha1.exe", "sha512.exe"}) {
    EXPECT_EQ(Verify(File(name)), kTrusted) << name;
  }
  // The CheckSum field is outside the digest, as a re-stamped checksum must be.
  std::vector<std::uint8_t> bytes = ReadFile(File("signed.exe"));
  // CheckSum lies 64 bytes into the optional header in PE32 and PE32+ alike, hence nt + 24 + 64.
  Put32(bytes, Get32(bytes, 0x3C) + 24 + 64, 0x12345678);
  ASSERT_TRUE(WriteFile(File("new_checksum.exe"), bytes));
  EXPECT_EQ(Verify(File("new_checksum.exe")), kTrusted);
}

TEST_F(TrustTest, RefusesATamperedImageOrSignature) {
  const plat::testing::TrustStoreScope store(File("root.pem").c_str());
  const std::vector<std::uint8_t> good = ReadFile(File("signed.exe"));
  const Blob blob = FindBlob(good);
  // The rows fall into two groups. Damage to the certificate table means no signature can be read,
  // so NotSigned is expected; damage to the image or to the message inside the entry leaves a
  // signature that is refused. The fixed offsets 0x200, 0x41 and 0x188 depend on the layout
  // BuildPe produces, while the others come from FindBlob.
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    // For the message's length, 0x10 is added to the high one of the two length bytes. The message
    // then claims 0x10 * 256 = 4096 bytes more than it has and runs past its entry.
    Outcome expected;
  } kCases[] = {
      {"a code byte", [](auto& b) { b[0x200 + 5] ^= 1; }, Failed(plat::kTrustEBadDigest)},
      {"a DOS stub byte", [](auto& b) { b[0x41] ^= 1; }, Failed(plat::kTrustEBadDigest)},
      {"a section header", [](auto& b) { b[0x188 + 8] ^= 1; }, Failed(plat::kTrustEBadDigest)},
      {"a byte appended", [](auto& b) { b.push_back(0); }, Failed(plat::kTrustEBadDigest)},
      {"the signature value", [&](auto& b) { b[blob.der + blob.der_length - 1] ^= 1; },
       Failed(plat::kTrustEBadDigest)},
      {"the file cut inside the table", [](auto& b) { b.resize(b.size() - 100); },
       NotSigned(win::kBadExeFormat)},
      {"the entry's revision", [&](auto& b) { Put16(b, blob.entry + 4, 0x0100); },
       NotSigned(plat::kTrustENoSignature)},
      {"the entry's type", [&](auto& b) { Put16(b, blob.entry + 6, 0x0001); },
       NotSigned(plat::kTrustENoSignature)},
      {"the entry's length below 8", [&](auto& b) { Put32(b, blob.entry, 4); },
       NotSigned(win::kBadExeFormat)},
      {"the entry's length past the table", [&](auto& b) { Put32(b, blob.entry, 0x10000); },
       NotSigned(win::kBadExeFormat)},
      {"the message's tag", [&](auto& b) { b[blob.der] = 0x31; }, Failed(plat::kCryptEAsn1BadTag)},
      {"the message's length past the entry", [&](auto& b) { b[blob.der + 2] += 0x10; },
       Failed(plat::kCryptEAsn1Eod)},
      {"garbage in the message", [&](auto& b) { std::fill_n(b.begin() + blob.der + 4, 64, 0xFF); },
       Failed(plat::kCryptEAsn1BadTag)},
  };
  for (const auto& c : kCases) {
    // Each row starts from the intact image, so no change adds to the one before.
    std::vector<std::uint8_t> bytes = good;
    c.change(bytes);
    ASSERT_TRUE(WriteFile(File("changed.exe"), bytes));
    EXPECT_EQ(Verify(File("changed.exe")), c.expected) << c.what;
  }
}

// Replaces the first occurrence of `from` in the SpcIndirectDataContent's encoding.
void EditIndirectData(PKCS7* message, std::vector<std::uint8_t> from,
                      std::vector<std::uint8_t> to) {
  // OpenSSL has no structure of its own for this content type and keeps it as `other`, a SEQUENCE
  // holding the raw encoding. The bytes can thus be edited in place.
  ASN1_STRING* content = message->d.sign->contents->d.other->value.sequence;
  std::uint8_t* begin = content->data;
  std::uint8_t* end = begin + content->length;
  std::uint8_t* at = std::search(begin, end, from.begin(), from.end());
  // Leaves this helper only; the row that called it still goes on to be verified.
  ASSERT_NE(at, end);
  // Overwrites without moving anything, so `to` must be as long as `from`. A longer one would
  // spill into the bytes behind it, and the enclosing DER lengths are not adjusted.
  std::copy(to.begin(), to.end(), at);
}

// The message keeps ownership of the signer. Other signers are not looked for, so this fits
// messages before a second one is pushed.
PKCS7_SIGNER_INFO* OnlySigner(PKCS7* message) {
  return sk_PKCS7_SIGNER_INFO_value(message->d.sign->signer_info, 0);
}

// Exchanges one signed attribute of the signer. V_ASN1_UNDEF as the type means removal without a
// replacement.
void ReplaceAttribute(PKCS7* message, int nid, int type, void* value) {
  PKCS7_SIGNER_INFO* signer = OnlySigner(message);
  const int index = X509at_get_attr_by_NID(signer->auth_attr, nid, -1);
  ASSERT_GE(index, 0);
  // X509at_delete_attr only unlinks the attribute and hands it back, so it has to be freed here.
  X509_ATTRIBUTE_free(X509at_delete_attr(signer->auth_attr, index));
  if (type != V_ASN1_UNDEF) {
    // On success the attribute takes over `value`, so callers must not free what they pass.
    ASSERT_EQ(PKCS7_add_signed_attribute(signer, nid, type, value), 1);
  }
}

TEST_F(TrustTest, RefusesSignedMessagesThatAreNotAuthenticodeAsSigned) {
  const plat::testing::TrustStoreScope store(File("root.pem").c_str());
  const std::vector<std::uint8_t> good = ReadFile(File("signed.exe"));
  const std::vector<std::uint8_t> pe_image_data = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                                   0x82, 0x37, 0x02, 0x01, 0x0F};
  const std::vector<std::uint8_t> sha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  // The first row edits nothing and must verify. It shows that rewriting the message alone does no
  // harm, so the refusals in the other rows come from their edits.
  const struct {
    const char* what;
    std::function<void(PKCS7*)> edit;
    Outcome expected;
  } kCases[] = {
      {"nothing changed", [](PKCS7*) {}, kTrusted},
      {"messageDigest of another ASN.1 type",
       [](PKCS7* m) {
         // OpenSSL takes a BOOLEAN from the pointer itself, null being false, so there is no
         // object to allocate or own.
         ReplaceAttribute(m, NID_pkcs9_messageDigest, V_ASN1_BOOLEAN, reinterpret_cast<void*>(1));
       },
       Failed(plat::kTrustEBadDigest)},
      {"no messageDigest",
       [](PKCS7* m) { ReplaceAttribute(m, NID_pkcs9_messageDigest, V_ASN1_UNDEF, nullptr); },
       Failed(plat::kTrustEBadDigest)},
      {"content type attribute of plain data",
       [](PKCS7* m) {
         ReplaceAttribute(m, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
       },
       Failed(plat::kTrustEBadDigest)},
      {"signed data other than an image",
       [&](PKCS7* m) {
         // Only the last byte differs from the bytes searched for, so the encoding stays well
         // formed. The data no longer matches what was signed either, yet the expected code names
         // the form and not a bad digest: that check has to answer first.
         EditIndirectData(m, pe_image_data,
                          {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x1E});
       },
       Failed(plat::kTrustESubjectFormUnknown)},
      {"indirect data of an unknown digest",
       [&](PKCS7* m) {
         EditIndirectData(m, sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x7F});
       },
       Failed(plat::kCryptEUnknownAlgo)},
      {"indirect data that does not decode", [&](PKCS7* m) { EditIndirectData(m, {0x30}, {0x31}); },
       Failed(plat::kCryptEAsn1BadTag)},
      {"signer digest MD5",
       [](PKCS7* m) {
         X509_ALGOR_set0(OnlySigner(m)->digest_alg, OBJ_nid2obj(NID_md5), V_ASN1_NULL, nullptr);
       },
       Failed(plat::kCryptEUnknownAlgo)},
      {"content of another type",
       [](PKCS7* m) {
         // The content owns its type object, so the old one is released before the pointer is
         // replaced.
         ASN1_OBJECT_free(m->d.sign->contents->type);
         // The 1 restricts the text to dotted numbers, so it is not looked up as a name.
         m->d.sign->contents->type = OBJ_txt2obj("1.3.6.1.4.1.311.2.1.99", 1);
       },
       Failed(plat::kCryptEBadMsg)},
      {"no signer certificate",
       [](PKCS7* m) {
         sk_X509_pop_free(m->d.sign->cert, X509_free);
         // Freeing the message also frees this stack, so a pointer left in place would be freed
         // twice.
         m->d.sign->cert = nullptr;
       },
       Failed(plat::kTrustENoSignerCert)},
      {"no signer",
       [](PKCS7* m) { PKCS7_SIGNER_INFO_free(sk_PKCS7_SIGNER_INFO_pop(m->d.sign->signer_info)); },
       Failed(plat::kCryptENoSigner)},
      {"two signers",
       [](PKCS7* m) {
         // The stack owns its elements, so the second signer is a deep copy. Pushing the same
         // pointer again would release one object twice.
         sk_PKCS7_SIGNER_INFO_push(m->d.sign->signer_info,
                                   static_cast<PKCS7_SIGNER_INFO*>(ASN1_item_dup(
                                       ASN1_ITEM_rptr(PKCS7_SIGNER_INFO), OnlySigner(m))));
       },
       Failed(plat::kCryptEBadMsg)},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> bytes = good;
    ASSERT_TRUE(zyk::test::RewriteSignature(&bytes, c.edit)) << c.what;
    ASSERT_TRUE(WriteFile(File("rewritten.exe"), bytes));
    EXPECT_EQ(Verify(File("rewritten.exe")), c.expected) << c.what;
  }
}

TEST_F(TrustTest, ChainsToTheTrustStoreOnlyForCodeSigning) {
  const struct {
    const char* file;
    const char* store;  // null: the system's CA certificates
    // A store without the root gives two answers. The chain of signed.exe cannot be completed,
    // which is kCertEChaining; with_root.exe brings its root along, so the chain ends at a root
    // nobody trusts. A store that rejects the root for code signing gives explicit distrust for
    // both files. The file missing.pem is never written and must behave like a store without the
    // root.
    Outcome expected;
  } kCases[] = {
      {"signed.exe", "root.pem", kTrusted},
      {"signed.exe", "other.pem", Failed(plat::kCertEChaining)},
      {"with_root.exe", "other.pem", Failed(plat::kCertEUntrustedRoot)},
      {"signed.exe", nullptr, Failed(plat::kCertEChaining)},
      {"with_root.exe", nullptr, Failed(plat::kCertEUntrustedRoot)},
      {"signed.exe", "missing.pem", Failed(plat::kCertEChaining)},
      {"signed.exe", "rejected.pem", Failed(plat::kTrustEExplicitDistrust)},
      {"with_root.exe", "rejected.pem", Failed(plat::kTrustEExplicitDistrust)},
      {"signed.exe", "server_only.pem", Failed(plat::kTrustESubjectNotTrusted)},
  };
  for (const auto& c : kCases) {
    // Declared before the scope, so the path handed over by c_str() stays valid until the scope
    // has ended.
    const std::string store = c.store != nullptr ? File(c.store) : "";
    const plat::testing::TrustStoreScope scope(c.store != nullptr ? store.c_str() : nullptr);
    EXPECT_EQ(Verify(File(c.file)), c.expected) << c.file << " " << (c.store ? c.store : "system");
  }
}

TEST_F(TrustTest, ChecksTheSigningCertificatesUseValidityAndIssuer) {
  const plat::testing::TrustStoreScope store(File("root.pem").c_str());
  // The common starting point: each later spec copies it and changes one property, so a refusal
  // can be traced to that property.
  CertSpec base;
  base.subject = {{"CN", "Leaf"}};
  base.ec_key = true;
  CertSpec server = base;
  server.extended_key_usage = "serverAuth";
  CertSpec any_usage = base;
  any_usage.extended_key_usage = "anyExtendedKeyUsage";
  CertSpec no_usage = base;
  // A certificate that lists no extended usage is not restricted by it and must be accepted.
  no_usage.extended_key_usage.clear();
  CertSpec expired = base;
  // Days are counted from today, so this validity ended yesterday. The one for `future` starts in
  // two days, and both must give kCertEExpired.
  expired.valid_from_days = -10;
  expired.valid_until_days = -1;
  CertSpec future = base;
  future.valid_from_days = 2;
  future.valid_until_days = 10;
  // All images are signed while the table is built, before the first check. In the last row
  // publisher_ is both the issuer and an extra certificate in the message, so the chain can be
  // built and fails on the issuer's constraints, not on a missing certificate.
  const struct {
    std::string file;
    Outcome expected;
  } kCases[] = {
      {SignWith("ecdsa", base, root_), kTrusted},
      {SignWith("server_auth", server, root_), Failed(plat::kCertEWrongUsage)},
      {SignWith("any_usage", any_usage, root_), kTrusted},
      {SignWith("no_usage", no_usage, root_), kTrusted},
      {SignWith("expired", expired, root_), Failed(plat::kCertEExpired)},
      {SignWith("future", future, root_), Failed(plat::kCertEExpired)},
      // The publisher's certificate is no CA certificate.
      {SignWith("under_leaf", base, publisher_, {publisher_}),
       Failed(plat::kTrustEBasicConstraints)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Verify(c.file), c.expected) << c.file;
  }
}

TEST(WinVerifyTrustFile, ReportsFilesThatCarryNoSignature) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteFile(scratch.File("unsigned.exe"), BuildPe().bytes));
  // Longer than the 64 bytes of a DOS header but without its magic, so the content rules it out;
  // the empty file covers the lack of bytes.
  ASSERT_TRUE(WriteFile(scratch.File("text.txt"), std::vector<std::uint8_t>(200, 'x')));
  ASSERT_TRUE(WriteFile(scratch.File("empty"), {}));
  // The link leads to a readable image, so the answer expected for it, which differs from the
  // target's, shows that links are not followed.
  ASSERT_EQ(::symlink(scratch.File("unsigned.exe").c_str(), scratch.File("link.exe").c_str()), 0);
  const struct {
    std::string path;
    Outcome expected;
  } kCases[] = {
      {scratch.File("unsigned.exe"), NotSigned(plat::kTrustENoSignature)},
      {scratch.File("text.txt"), NotSigned(plat::kTrustESubjectFormUnknown)},
      {scratch.File("empty"), NotSigned(plat::kTrustESubjectFormUnknown)},
      {scratch.File("missing.exe"), NotSigned(win::kFileNotFound)},
      {scratch.File("missing/x.exe"), NotSigned(win::kPathNotFound)},
      {scratch.path(), NotSigned(win::kAccessDenied)},
      {scratch.File("link.exe"), NotSigned(win::kCantResolveFilename)},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Verify(c.path), c.expected) << c.path;
  }
  // Stands outside the table because Verify takes a std::string and cannot pass a null path.
  EXPECT_EQ(plat::WinVerifyTrustFile(nullptr), plat::kTrustENoSignature);
  EXPECT_EQ(win::GetLastError(), win::kInvalidParameter);
}

TEST(WinVerifyTrustFile, AnswersAPinnedVerdictWithoutReadingTheFile) {
  // Without the pin this path would give win::kFileNotFound as the reason, so the pinned reason
  // shows that the file was not consulted.
  const plat::testing::TrustVerdictScope pin(
      {plat::kTrustENoSignature, plat::kTrustEProviderUnknown});
  EXPECT_EQ(Verify("/nonexistent"), NotSigned(plat::kTrustEProviderUnknown));
}

// The rows fix the order of choice: common name, organizational unit, organization, e-mail address
// in the subject, alternative e-mail address, and last the subject's first attribute. Where a
// subject has two common names, the first one counts. The last two rows check that UTF-8 and BMP
// strings give proper UTF-16.
TEST_F(TrustTest, NamesTheSignerByTheSimpleDisplayRules) {
  const auto spec = [](std::vector<std::pair<std::string, std::string>> subject,
                       std::vector<std::string> emails = {}, bool bmp = false) {
    CertSpec s;
    s.subject = std::move(subject);
    s.alt_emails = std::move(emails);
    s.common_name_as_bmp = bmp;
    s.ec_key = true;
    return s;
  };
  const struct {
    const char* name;
    CertSpec spec;
    std::u16string expected;
  } kCases[] = {
      {"cn", spec({{"C", "DE"}, {"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}}), u"Common"},
      {"first_cn", spec({{"CN", "First"}, {"CN", "Second"}}), u"First"},
      {"ou", spec({{"C", "DE"}, {"O", "Org"}, {"OU", "Unit"}}), u"Unit"},
      {"o", spec({{"C", "DE"}, {"O", "Org"}}), u"Org"},
      {"email", spec({{"C", "DE"}, {"emailAddress", "sign@example.org"}}), u"sign@example.org"},
      {"alt_email", spec({{"C", "DE"}, {"L", "Berlin"}}, {"alt@example.org"}), u"alt@example.org"},
      {"first_attribute", spec({{"C", "DE"}, {"L", "Berlin"}}), u"DE"},
      {"utf8", spec({{"CN", "Z\xC3\xBCrich \xE2\x82\xAC Signer"}}), u"Z\u00FCrich \u20AC Signer"},
      {"bmp", spec({{"CN", "Wide Signer"}}, {}, true), u"Wide Signer"},
  };
  for (const auto& c : kCases) {
    const std::string file = SignWith(c.name, c.spec, root_);
    const std::u16string path = Wide(file);
    std::uint32_t count = 0;
    ASSERT_EQ(plat::GetSignerDisplayName(path.c_str(), nullptr, 0, &count), 0u) << c.name;
    // The count includes the terminator, so "Common" needs 7 units.
    EXPECT_EQ(count, c.expected.size() + 1) << c.name;
    // Sized to the full count, so the comparison below covers the terminator as well. The filler
    // would show a unit that was not written.
    std::u16string name(count, u'?');
    ASSERT_EQ(plat::GetSignerDisplayName(path.c_str(), name.data(), count, &count), 0u) << c.name;
    EXPECT_EQ(name, c.expected + u'\0') << c.name;
  }
}

TEST_F(TrustTest, HandsOutTheDisplayNameWholeOrNotAtAll) {
  const std::u16string path = Wide(File("signed.exe"));
  const std::u16string expected = u"Zykorin Test Publisher";
  char16_t name[64];
  std::fill(std::begin(name), std::end(name), u'?');
  std::uint32_t count = 0;
  // The name has 22 characters, and 22 units leave no room for the terminator. The call must
  // report 23 and leave the buffer alone instead of cutting the name.
  EXPECT_EQ(plat::GetSignerDisplayName(path.c_str(), name, expected.size(), &count),
            win::kInsufficientBuffer);
  EXPECT_EQ(count, expected.size() + 1);
  EXPECT_EQ(name[0], u'?');
  ASSERT_EQ(plat::GetSignerDisplayName(path.c_str(), name, expected.size() + 1, &count), 0u);
  EXPECT_EQ(std::u16string(name), expected);

  // A NUL inside the name would let it pass for its own prefix.
  CertSpec nul;
  // The explicit length, 7 + 1 + 4, carries the NUL and the rest into the string; a plain literal
  // would stop at 7.
  nul.subject = {{"CN", std::string("Zykorin\0Evil", 12)}};
  nul.ec_key = true;
  const std::u16string nul_path = Wide(SignWith("nul", nul, root_));
  EXPECT_EQ(plat::GetSignerDisplayName(nul_path.c_str(), name, 64, &count),
            win::kNoUnicodeTranslation);

  // Files without a signature give the verification's answers.
  const std::u16string unsigned_path = Wide(File("unsigned.exe"));
  EXPECT_EQ(plat::GetSignerDisplayName(unsigned_path.c_str(), name, 64, &count),
            plat::kTrustENoSignature);
  EXPECT_EQ(win::GetLastError(), plat::kTrustENoSignature);
  // The count still held the value of an earlier call, so 0 shows that a failure resets it.
  EXPECT_EQ(count, 0u);
  const std::u16string missing = Wide(File("missing.exe"));
  EXPECT_EQ(plat::GetSignerDisplayName(missing.c_str(), name, 64, &count),
            plat::kTrustENoSignature);
  EXPECT_EQ(win::GetLastError(), win::kFileNotFound);
  // Null is accepted only with a capacity of 0, as the request for the count.
  EXPECT_EQ(plat::GetSignerDisplayName(path.c_str(), nullptr, 64, &count), win::kInvalidParameter);
}

}  // namespace
