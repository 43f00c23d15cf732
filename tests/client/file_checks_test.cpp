#include "client/file_checks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "client/records.h"
#include "client/sync_manifest.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/store/current_session.h"
#include "services/store/store_io.h"
#include "session/session_context.h"
#include "tests/support/code_signing.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBadParameter = 0x70000001;
constexpr std::uint32_t kCheckFailed = 0x7000001E;
constexpr std::uint32_t kFileOpen = 0x73000041;
constexpr std::uint32_t kExecutionFailure = 0x730000A9;
constexpr std::uint32_t kNotManifestItem = 0x60000009;
constexpr std::uint32_t kBadManifest = 0x6000000B;
constexpr std::uint16_t kItemUnit = 0x2006;
constexpr std::uint16_t kDigestUnit = 0x2005;
constexpr std::uint16_t kStoreIoUnit = 0x4007;

Bytes Digest(const EVP_MD* type, const std::string& data) {
  Bytes out(EVP_MD_get_size(type));
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, type, nullptr);
  return out;
}

std::string Hex(const Bytes& bytes, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// A current session with a storage directory, where the checks read files on disk, or
// without one (parameter false), where they read the session's memory files.
class FileCheckTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 1024), 1);
    if (OnFiles()) {
      ASSERT_EQ(context_.SetStorageDirectory(scratch_.MakeFolder("store").c_str(), err_), 1);
    }
    SessionActivateContext(&context_);
  }
  void TearDown() override {
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
  }
  static bool OnFiles() { return GetParam(); }

  // A file the application downloaded, where the session's checks look for it.
  std::string Download(const std::string& name, const std::string& bytes) {
    const std::string path = scratch_.Path(name);
    if (OnFiles()) {
      scratch_.Write(name, bytes);
      return path;
    }
    StoreIoTable table{};
    EXPECT_EQ(SessionSelectStoreIoTable(&table, err_), 1);
    StoreHandle file = nullptr;
    EXPECT_EQ(table.open_by_name(&file, 7, "", path.c_str(), err_), 1);
    EXPECT_EQ(table.write(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), err_), 1);
    EXPECT_EQ(table.close(&file, err_), 1);
    return path;
  }
  bool Exists(const std::string& path) {
    if (OnFiles()) return fs::exists(path);
    const MemoryStoreBuffer* file = context_.memory_store().FindNamed(7, path);
    return file != nullptr && file->size > 0;
  }
  bool Created(const std::string& path) {
    return OnFiles() ? fs::exists(path) : context_.memory_store().FindNamed(7, path) != nullptr;
  }

  void ExpectError(std::uint32_t code, std::uint16_t unit, std::uint16_t line,
                   const std::string& what = "") const {
    EXPECT_EQ(ErrGetCode(err_), code) << what;
    EXPECT_EQ(ErrGetUnit(err_), unit) << what;
    EXPECT_EQ(ErrGetLine(err_), line) << what;
  }

  zyk_test::ScratchFolder scratch_;
  SessionContext context_;
  ErrorRecord* err_ = nullptr;
};

std::string SessionName(const testing::TestParamInfo<bool>& param) {
  return param.param ? "Files" : "Memory";
}

INSTANTIATE_TEST_SUITE_P(Sessions, FileCheckTest, testing::Bool(), SessionName);

TEST_P(FileCheckTest, ItemDigestsAreCheckedAgainstTheExpectedHexText) {
  // Longer than one piece of the read and not a multiple of it.
  std::string contents;
  for (int i = 0; i < 2600; ++i) contents += static_cast<char>(i * 7);
  const std::string file = Download("setup.exe", contents);
  const std::string empty = Download("empty.exe", "");
  const std::string missing = scratch_.Path("missing.exe");
  const std::string sha1 = Hex(Digest(EVP_sha1(), contents));
  const std::string md5 = Hex(Digest(EVP_md5(), contents), true);
  std::string wrong_sha1 = sha1;
  wrong_sha1[39] = wrong_sha1[39] == '0' ? '1' : '0';
  const struct {
    const char* kind;
    std::string expected;
    std::string path;
    std::uint32_t code;  // 0: the check passes
    std::uint16_t line;
  } kCases[] = {
      {"sha1", sha1, file, 0, 0},
      {"sha1", Hex(Digest(EVP_sha1(), contents), true), file, 0, 0},
      {"sha1", wrong_sha1, file, kCheckFailed, 759},
      {"sha1", sha1.substr(1), file, kCheckFailed, 770},
      {"sha1", sha1 + "0", file, kCheckFailed, 770},
      {"sha1", sha1.substr(1), missing, kCheckFailed, 770},  // before the file is read
      {"sha1", sha1, empty, kCheckFailed, 775},
      {"md5", md5, file, 0, 0},
      {"md5", md5.substr(0, 31) + "g", file, kCheckFailed, 863},
      {"md5", md5.substr(1), file, kCheckFailed, 874},
      {"md5", md5, empty, kCheckFailed, 879},
      {"not signed", "anything", missing, 0, 0},
      {"SHA1", sha1, file, kCheckFailed, 956},
      {"crc32", sha1, file, kCheckFailed, 956},
  };
  for (const auto& c : kCases) {
    const std::string what = std::string(c.kind) + " " + c.expected + " " + c.path;
    EXPECT_EQ(ItemVerifyFile(c.kind, c.expected.c_str(), c.path.c_str(), err_), c.code == 0 ? 1 : 0)
        << what;
    if (c.code == 0) {
      EXPECT_EQ(ErrGetCode(err_), 0u) << what;
    } else {
      ExpectError(c.code, kItemUnit, c.line, what);
    }
  }
  EXPECT_FALSE(Created(missing));

  // No kind: no check and no error; no expected value or no path: the caller's fault.
  EXPECT_EQ(ItemVerifyFile(nullptr, sha1.c_str(), file.c_str(), err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  EXPECT_EQ(ItemVerifyFile("md5", nullptr, file.c_str(), err_), 0);
  ExpectError(kCheckFailed, kItemUnit, 965);
  EXPECT_EQ(ItemVerifyFile("not signed", "x", nullptr, err_), 0);
  ExpectError(kBadParameter, kItemUnit, 908);
}

TEST_P(FileCheckTest, AFileThatCannotBeReadFailsTheCheckAndIsNotCreated) {
  const std::string missing = scratch_.Path("missing.exe");
  const std::string sha1(40, 'a');
  EXPECT_EQ(ItemVerifyFile("sha1", sha1.c_str(), missing.c_str(), err_), 0);
  // The table's own error comes first.
  EXPECT_EQ(ErrGetCode(err_), kFileOpen);
  EXPECT_EQ(ErrGetSubCode(err_), 2u);
  EXPECT_EQ(ErrGetUnit(err_), kStoreIoUnit);
  EXPECT_FALSE(Created(missing));
  if (!OnFiles()) {
    // Downloads are files on disk: a session without a storage directory does not see them.
    const std::string on_disk = scratch_.Write("disk.exe", "MZ");
    const std::string md5 = Hex(Digest(EVP_md5(), "MZ"));
    EXPECT_EQ(ItemVerifyFile("md5", md5.c_str(), on_disk.c_str(), err_), 0);
    EXPECT_EQ(ErrGetCode(err_), kFileOpen);
    return;
  }
  fs::create_directories(scratch_.Path("folder.exe"));
  fs::create_symlink(scratch_.Write("target.exe", "MZ"), scratch_.Path("link.exe"));
  for (const char* name : {"folder.exe", "link.exe"}) {
    EXPECT_EQ(ItemVerifyFile("sha1", sha1.c_str(), scratch_.Path(name).c_str(), err_), 0);
    EXPECT_EQ(ErrGetCode(err_), kFileOpen) << name;
  }
}

TEST_P(FileCheckTest, BinaryDigestChecksDeleteTheFilesThatFail) {
  UpdateClient client{};
  Product product{};
  const std::string contents = "installer bytes";
  const Bytes sha1 = Digest(EVP_sha1(), contents);
  const Bytes md5 = Digest(EVP_md5(), contents);
  Bytes wrong = sha1;
  wrong[0] ^= 1;

  const std::string good = Download("good.bin", contents);
  EXPECT_EQ(UpdateFileMatchesDigest(&client, &product, good.c_str(), kDigestKindSha1, 20,
                                    sha1.data(), err_),
            1);
  EXPECT_EQ(UpdateFileMatchesDigest(&client, &product, good.c_str(), kDigestKindMd5, 16, md5.data(),
                                    err_),
            1);
  EXPECT_TRUE(Exists(good));

  const struct {
    std::string name;
    std::string contents;
    std::uint32_t kind;
    Bytes digest;
    std::uint32_t code;
    std::uint16_t line;
    bool deleted;
  } kCases[] = {
      {"wrong.bin", contents, kDigestKindSha1, wrong, kCheckFailed, 116, true},
      {"wrong_md5.bin", contents, kDigestKindMd5, sha1, kCheckFailed, 64, false},
      {"short.bin", contents, kDigestKindSha1, md5, kCheckFailed, 64, false},
      {"empty.bin", "", kDigestKindSha1, sha1, kCheckFailed, 108, true},
      {"kind.bin", contents, 2, sha1, kBadParameter, 247, false},
  };
  for (const auto& c : kCases) {
    const std::string path = Download(c.name, c.contents);
    EXPECT_EQ(
        UpdateFileMatchesDigest(&client, &product, path.c_str(), c.kind,
                                static_cast<std::uint32_t>(c.digest.size()), c.digest.data(), err_),
        0)
        << c.name;
    ExpectError(c.code, kDigestUnit, c.line, c.name);
    EXPECT_EQ(Exists(path), !c.deleted) << c.name;
  }

  const std::string missing = scratch_.Path("missing.bin");
  EXPECT_EQ(UpdateFileMatchesDigest(&client, &product, missing.c_str(), kDigestKindSha1, 20,
                                    sha1.data(), err_),
            0);
  EXPECT_EQ(ErrGetCode(err_), kFileOpen);
  EXPECT_FALSE(Created(missing));

  const struct {
    UpdateClient* client;
    Product* product;
    const char* path;
    std::uint32_t length;
    const std::uint8_t* digest;
  } kMissing[] = {
      {nullptr, &product, good.c_str(), 20, sha1.data()},
      {&client, nullptr, good.c_str(), 20, sha1.data()},
      {&client, &product, nullptr, 20, sha1.data()},
      {&client, &product, good.c_str(), 0, sha1.data()},
      {&client, &product, good.c_str(), 20, nullptr},
  };
  for (const auto& c : kMissing) {
    EXPECT_EQ(UpdateFileMatchesDigest(c.client, c.product, c.path, kDigestKindSha1, c.length,
                                      c.digest, err_),
              0);
    ExpectError(kBadParameter, kDigestUnit, 235);
  }
  EXPECT_TRUE(Exists(good));
}

TEST_P(FileCheckTest, ManifestsLoadForFileSynchronisationItemsOnly) {
  const std::string path = Download(
      "files.txt", "1.0\na.txt;10;sha1;" + std::string(40, 'f') + ";yes;x\n# c\nb.txt;5;md5\n");
  SyncManifest* held = nullptr;
  std::uint32_t count = 9;
  const ByteBuffer* total = nullptr;
  EXPECT_EQ(ItemLoadManifest("10", &held, path.c_str(), &count, &total, err_), 0);
  ExpectError(kNotManifestItem, kItemUnit, 676);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ItemLoadManifest(nullptr, &held, path.c_str(), &count, &total, err_), 0);
  ExpectError(kNotManifestItem, kItemUnit, 676);

  ASSERT_EQ(ItemLoadManifest("11", &held, path.c_str(), &count, &total, err_), 1);
  EXPECT_EQ(count, 2u);
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(Bytes(total->data, total->data + total->length), Bytes{15});
  EXPECT_EQ(total, held->total_size);
  // Loading again replaces the manifest held.
  const std::string other = Download("other.txt", "1.0\nc.txt;300;md5\n");
  ASSERT_EQ(ItemLoadManifest("11", &held, other.c_str(), &count, &total, err_), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Bytes(total->data, total->data + total->length), (Bytes{1, 44}));

  // A failed load leaves no manifest.
  const std::string bad = Download("bad.txt", "1.0\n../escape;1;md5\n");
  EXPECT_EQ(ItemLoadManifest("11", &held, bad.c_str(), &count, &total, err_), 0);
  ExpectError(kBadManifest, kItemUnit, 617);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(total, nullptr);
  const std::string missing = scratch_.Path("missing.txt");
  EXPECT_EQ(ItemLoadManifest("11", &held, missing.c_str(), &count, &total, err_), 0);
  ExpectError(kBadManifest, kItemUnit, 623);
  EXPECT_EQ(ErrGetSubCode(err_), 2u);
  EXPECT_FALSE(Created(missing));

  EXPECT_EQ(ItemLoadManifest("11", &held, nullptr, &count, &total, err_), 0);
  ExpectError(kBadParameter, kItemUnit, 649);
}

// The helper program exits with the code it is given.
class InstallerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override { ErrDestroy(&err_); }
  zyk_test::ScratchFolder scratch_;
  ErrorRecord* err_ = nullptr;
};

TEST_F(InstallerTest, TheOutcomeIsTheExitCodeWithZeroAsSuccess) {
  const struct {
    const char* arguments;
    std::uint32_t outcome;
  } kCases[] = {{"0", 16384}, {"194", 194}, {"1", 1}, {"255", 255}};
  for (const auto& c : kCases) {
    std::uint32_t outcome = 7;
    EXPECT_EQ(ItemRunInstaller("1", ZYK_EXIT_WITH, c.arguments, &outcome, err_), 1);
    EXPECT_EQ(outcome, c.outcome) << c.arguments;
    EXPECT_EQ(ErrGetCode(err_), 0u);
  }

  // An item of type 10 has no installer: nothing starts.
  const std::string report = scratch_.Path("report");
  const std::string arguments = "--report \"" + report + "\" x";
  std::uint32_t outcome = 7;
  EXPECT_EQ(ItemRunInstaller("10", ZYK_EXIT_WITH, arguments.c_str(), &outcome, err_), 1);
  EXPECT_EQ(outcome, 7u);
  EXPECT_FALSE(fs::exists(report));
  EXPECT_EQ(ItemRunInstaller(nullptr, ZYK_EXIT_WITH, arguments.c_str(), &outcome, err_), 1);
  EXPECT_EQ(outcome, 16384u);
  EXPECT_TRUE(fs::exists(report));

  const std::string missing = scratch_.Path("missing-installer");
  EXPECT_EQ(ItemRunInstaller("1", missing.c_str(), nullptr, &outcome, err_), 0);
  EXPECT_EQ(outcome, 16393u);
  EXPECT_EQ(ErrGetCode(err_), kExecutionFailure);
  EXPECT_EQ(ErrGetSubCode(err_), 2u);

  EXPECT_EQ(ItemRunInstaller("1", nullptr, nullptr, &outcome, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), kBadParameter);
  EXPECT_EQ(ErrGetLine(err_), 1101);
  EXPECT_EQ(ItemRunInstaller("1", ZYK_EXIT_WITH, "0", nullptr, err_), 0);
  EXPECT_EQ(ErrGetLine(err_), 1101);
}

// The "signed" check on images signed at test time by a CA made for the test.
class SignedItemTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!zyk::test::OsslsigncodeAvailable()) GTEST_SKIP() << zyk::test::kNoOsslsigncode;
    ASSERT_EQ(ErrCreate(&err_, 1024), 1);
    kit_ = std::make_unique<zyk::test::SigningKit>(scratch_.path());
    root_ = kit_->MakeCa("Zykorin Test Root");
    ASSERT_NE(root_, nullptr);
    ASSERT_TRUE(kit_->WriteTrustStore(root_, zyk::test::SigningKit::TrustMark::kNone,
                                      scratch_.File("root.pem")));
    ASSERT_TRUE(zyk::test::WriteFile(scratch_.File("unsigned.exe"), zyk::test::BuildPe().bytes));
    zyk::test::CertSpec spec;
    spec.subject = {{"O", "Zykorin"}, {"CN", "Zykorin Test Publisher"}};
    const zyk::test::Credential* leaf = kit_->MakeLeaf("publisher", spec, root_);
    ASSERT_NE(leaf, nullptr);
    signed_ = scratch_.File("signed.exe");
    ASSERT_TRUE(kit_->Sign(scratch_.File("unsigned.exe"), signed_, leaf, {root_}));
  }
  void TearDown() override { ErrDestroy(&err_); }

  zyk::test::ScratchDir scratch_;
  std::unique_ptr<zyk::test::SigningKit> kit_;
  const zyk::test::Credential* root_ = nullptr;
  std::string signed_;
  ErrorRecord* err_ = nullptr;
};

TEST_F(SignedItemTest, PassesOnlyATrustedSignatureOfTheNamedPublisher) {
  Bytes bytes = zyk::test::ReadFile(signed_);
  bytes[0x200 + 3] ^= 0x40;
  const std::string tampered = scratch_.File("tampered.exe");
  ASSERT_TRUE(zyk::test::WriteFile(tampered, bytes));
  const std::string unsigned_pe = scratch_.File("unsigned.exe");
  const std::string text = scratch_.File("readme.txt");
  ASSERT_TRUE(zyk::test::WriteFile(text, Bytes(64, 'x')));
  const std::string root = scratch_.File("root.pem");
  const struct {
    std::string file;
    const char* signer;
    const char* store;  // null: the system's CA certificates
    int result;
    std::string output;
  } kCases[] = {
      {signed_, "Zykorin Test Publisher", root.c_str(), 1, ""},
      {signed_, "Zykorin Test", root.c_str(), 0, ""},
      {signed_, "zykorin test publisher", root.c_str(), 0, ""},
      {tampered, "Zykorin Test Publisher", root.c_str(), 0, "Error is: 0x80096010.\n"},
      {signed_, "Zykorin Test Publisher", nullptr, 0, "Error is: 0x800b0109.\n"},
      {unsigned_pe, "Zykorin Test Publisher", root.c_str(), 0,
       "The file \"" + unsigned_pe + "\" is not signed.\n"},
      {text, "Zykorin Test Publisher", root.c_str(), 0,
       "The file \"" + text + "\" is not signed.\n"},
  };
  for (const auto& c : kCases) {
    const plat::testing::TrustStoreScope store(c.store);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ItemVerifyFile("signed", c.signer, c.file.c_str(), err_), c.result) << c.file;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.file;
    if (c.result == 0) {
      EXPECT_EQ(ErrGetCode(err_), kCheckFailed);
      EXPECT_EQ(ErrGetUnit(err_), kItemUnit);
      EXPECT_EQ(ErrGetLine(err_), 949);
    }
  }
}

}  // namespace
