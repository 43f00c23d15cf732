#include "client/sync_manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBadVersion = 0x6000000A;
constexpr std::uint32_t kBadManifest = 0x6000000B;
constexpr std::uint16_t kUnit = 0x2006;

constexpr char kSha1Hex[] = "A9993E364706816ABA3E25717850C26C9CD0D89D";
constexpr char kMd5Hex[] = "900150983cd24fb0d6963f7d28e17f72";
const Bytes kSha1 = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                     0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
const Bytes kMd5 = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                    0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};

Bytes BytesOf(const ByteBuffer* buffer) {
  if (buffer == nullptr) return {};
  return Bytes(buffer->data, buffer->data + buffer->length);
}

class SyncManifestTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    SyncManifestFree(&manifest_);
    ErrDestroy(&err_);
  }

  int Parse(const std::string& text) {
    SyncManifestFree(&manifest_);
    ErrClear(err_);
    return SyncManifestParse(text.data(), static_cast<std::uint32_t>(text.size()), &manifest_,
                             err_);
  }
  const SyncManifestEntry& Entry(std::uint32_t index) const { return *manifest_->entries[index]; }

  ErrorRecord* err_ = nullptr;
  SyncManifest* manifest_ = nullptr;
};

TEST_F(SyncManifestTest, ReadsEntriesByPositionAndAddsUpTheSizes) {
  ASSERT_EQ(Parse(std::string("1.0\n a.txt\t;10;sha1;") + kSha1Hex +
                  ";yes;x\n# a comment\nb.txt;5;md5;" + kMd5Hex + "\n"),
            1);
  ASSERT_EQ(manifest_->entry_count, 2u);
  EXPECT_EQ(BytesOf(manifest_->total_size), Bytes{15});
  const SyncManifestEntry& a = Entry(0);
  EXPECT_STREQ(a.path, "a.txt");
  EXPECT_EQ(BytesOf(a.size), Bytes{10});
  EXPECT_EQ(a.digest_kind, kDigestKindSha1);
  EXPECT_EQ(Bytes(a.digest, a.digest + a.digest_length), kSha1);
  EXPECT_EQ(a.flag, 1u);
  EXPECT_STREQ(a.extra, "x");
  const SyncManifestEntry& b = Entry(1);
  EXPECT_STREQ(b.path, "b.txt");
  EXPECT_EQ(BytesOf(b.size), Bytes{5});
  EXPECT_EQ(b.digest_kind, kDigestKindMd5);
  EXPECT_EQ(Bytes(b.digest, b.digest + b.digest_length), kMd5);
  EXPECT_EQ(b.flag, 0u);
  EXPECT_EQ(b.extra, nullptr);
}

TEST_F(SyncManifestTest, AcceptsAndRefusesAsTheFormatSays) {
  const std::string sha1 = kSha1Hex;
  const struct {
    std::string text;
    std::uint32_t code;  // 0: accepted
    std::uint16_t line;
  } kCases[] = {
      // The version line.
      {"1.1\na;1;md5\n", kBadVersion, 493},
      {"1.0 \na;1;md5\n", kBadVersion, 493},
      {"", kBadVersion, 493},
      {"\n#1.0\n;x\n\r\n", kBadVersion, 493},
      {"\n# first\n;second\n\r third\n1.0\r\na;1;md5\r\n", 0, 0},
      {"1.0", 0, 0},
      // Kinds and digests.
      {"1.0\nc.txt;;md5\n", 0, 0},
      {"1.0\nc.txt;;sha1\n", kBadManifest, 616},
      {std::string("1.0\nc.txt;;;").append(kMd5Hex).append("\n"), 0, 0},  // no kind: MD5
      {std::string("1.0\nc.txt;;;").append(sha1).append("\n"), kBadManifest, 563},
      {std::string("1.0\nc.txt;;SHA1;").append(sha1).append("\n"), kBadManifest, 541},
      {"1.0\nc.txt;;sha256\n", kBadManifest, 541},
      {std::string("1.0\nc.txt;;sha1;").append(sha1.substr(1)).append("\n"), kBadManifest, 563},
      {std::string("1.0\nc.txt;;md5;").append(sha1).append("\n"), kBadManifest, 563},
      // Lines without a field; a blank path is none, the entry may still have the rest.
      {"1.0\n \t \n", kBadManifest, 616},
      {"1.0\n ;1\n", 0, 0},
      // Paths that leave the folder the application writes to.
      {"1.0\n../x;1;md5\n", kBadManifest, 617},
      {"1.0\na/../../b;1;md5\n", kBadManifest, 617},
      {"1.0\na\\..\\b;1;md5\n", kBadManifest, 617},
      {"1.0\n  ..  ;1;md5\n", kBadManifest, 617},
      {"1.0\n..;1;md5\n", kBadManifest, 617},
      {"1.0\n..a/a../.../.;1;md5\n", 0, 0},
      // A bad line after good ones frees them too.
      {"1.0\na;1;md5\nb;2;md5\nc;3;crc\n", kBadManifest, 541},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Parse(c.text), c.code == 0 ? 1 : 0) << c.text;
    EXPECT_EQ(ErrGetCode(err_), c.code == 0 ? 0u : c.code) << c.text;
    EXPECT_EQ(ErrGetLine(err_), c.line) << c.text;
    if (c.code != 0) {
      EXPECT_EQ(ErrGetUnit(err_), kUnit) << c.text;
      EXPECT_EQ(manifest_, nullptr) << c.text;
    }
  }
}

TEST_F(SyncManifestTest, KeepsSizesOfUpTo16BytesExactly) {
  const struct {
    std::string size;
    std::uint32_t code;
    Bytes bytes;
  } kCases[] = {
      {"12345678901234567890", 0, {0xAB, 0x54, 0xA9, 0x8C, 0xEB, 0x1F, 0x0A, 0xD2}},
      {"0", 0, {0}},
      {std::string(60, '0') + "15", 0, {15}},
      {"340282366920938463463374607431768211455", 0, Bytes(16, 0xFF)},
      {"340282366920938463463374607431768211456", kBadManifest, {}},
      {std::string(40, '9'), kBadManifest, {}},
      {std::string(100000, '7'), kBadManifest, {}},
      // Not decimal digits: a size of zero.
      {"12a", 0, {0}},
      {"-5", 0, {0}},
      {" 7", 0, {0}},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(Parse(std::string("1.0\na;").append(c.size).append(";md5\n")), c.code == 0 ? 1 : 0)
        << c.size.size();
    if (c.code != 0) {
      EXPECT_EQ(ErrGetCode(err_), c.code);
      EXPECT_EQ(ErrGetLine(err_), 618);
      continue;
    }
    EXPECT_EQ(BytesOf(Entry(0).size), c.bytes) << c.size;
    EXPECT_EQ(BytesOf(manifest_->total_size), c.bytes) << c.size;
  }

  // Totals carry across bytes; entries without a size add nothing.
  ASSERT_EQ(Parse("1.0\na;340282366920938463463374607431768211455;md5\nb;1;md5\nc;;md5\n"), 1);
  Bytes carried(17, 0);
  carried[0] = 1;
  EXPECT_EQ(BytesOf(manifest_->total_size), carried);
  EXPECT_EQ(Entry(2).size, nullptr);
  ASSERT_EQ(Parse("1.0\na;;md5\n"), 1);
  EXPECT_EQ(manifest_->total_size, nullptr);
}

TEST_F(SyncManifestTest, TakesSixFieldsAndStopsAtTheTextsEnd) {
  ASSERT_EQ(Parse("1.0\na;1;md5;;Yes;extra;ignored;;x\nb;;;;yes;;\n"), 1);
  EXPECT_EQ(Entry(0).digest, nullptr);
  EXPECT_EQ(Entry(0).digest_length, 0u);
  EXPECT_EQ(Entry(0).flag, 0u);
  EXPECT_STREQ(Entry(0).extra, "extra");
  EXPECT_EQ(Entry(1).flag, 1u);
  EXPECT_EQ(Entry(1).extra, nullptr);

  // A NUL ends the text; so does the length given.
  const std::string text("1.0\na;1;md5\n\0b;1;crc\n", 22);
  ASSERT_EQ(Parse(text), 1);
  EXPECT_EQ(manifest_->entry_count, 1u);
  SyncManifestFree(&manifest_);
  ASSERT_EQ(SyncManifestParse("1.0\na;1;md5\nb;2;crc\n", 12, &manifest_, err_), 1);
  EXPECT_EQ(manifest_->entry_count, 1u);

  std::string many = "1.0\n";
  for (int i = 0; i < 25; ++i) many.append("f").append(std::to_string(i)).append(";1;md5\n");
  ASSERT_EQ(Parse(many), 1);
  ASSERT_EQ(manifest_->entry_count, 25u);
  EXPECT_EQ(manifest_->capacity, 30u);
  EXPECT_STREQ(Entry(24).path, "f24");
  EXPECT_EQ(BytesOf(manifest_->total_size), Bytes{25});
}

TEST_F(SyncManifestTest, EntryReadersHandOutCopiesAndSkipEntriesWithoutPath) {
  ASSERT_EQ(Parse(std::string("1.0\na.txt;10;sha1;") + kSha1Hex + ";yes\n\t;;md5\n ;3;md5;" +
                  kMd5Hex + ";;own\n"),
            1);
  char* path = nullptr;
  const ByteBuffer* size = nullptr;
  ASSERT_EQ(SyncManifestGetEntryPath(manifest_, 0, &path, &size, err_), 1);
  EXPECT_STREQ(path, "a.txt");
  EXPECT_NE(path, Entry(0).path);
  EXPECT_EQ(size, Entry(0).size);
  TrackedFree(path);
  for (std::uint32_t index : {1u, 2u, 3u}) {
    path = reinterpret_cast<char*>(1);
    EXPECT_EQ(SyncManifestGetEntryPath(manifest_, index, &path, &size, err_), 0);
    EXPECT_EQ(ErrGetCode(err_), 0u);
    EXPECT_EQ(path, nullptr);
  }

  std::uint32_t kind = 7;
  std::uint32_t length = 7;
  std::uint8_t* digest = nullptr;
  ASSERT_EQ(SyncManifestGetEntryDigest(manifest_, 0, &kind, &length, &digest, err_), 1);
  EXPECT_EQ(kind, kDigestKindSha1);
  ASSERT_EQ(length, 20u);
  EXPECT_EQ(Bytes(digest, digest + length), kSha1);
  EXPECT_NE(digest, Entry(0).digest);
  TrackedFree(digest);
  kind = length = 7;
  digest = nullptr;
  for (std::uint32_t index : {1u, 2u, 3u}) {
    ASSERT_EQ(SyncManifestGetEntryDigest(manifest_, index, &kind, &length, &digest, err_), 1);
    EXPECT_EQ(kind, 7u);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(digest, nullptr);
  }

  std::uint32_t flag = 7;
  char* extra = nullptr;
  ASSERT_EQ(SyncManifestGetEntryExtra(manifest_, 0, "item's", &flag, &extra, err_), 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_STREQ(extra, "item's");
  TrackedFree(extra);
  extra = nullptr;
  ASSERT_EQ(SyncManifestGetEntryExtra(manifest_, 2, "item's", &flag, &extra, err_), 1);
  EXPECT_EQ(flag, 0u);
  EXPECT_STREQ(extra, "own");
  TrackedFree(extra);
  extra = nullptr;
  flag = 7;
  ASSERT_EQ(SyncManifestGetEntryExtra(manifest_, 1, nullptr, &flag, &extra, err_), 1);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(extra, nullptr);
  flag = 7;
  ASSERT_EQ(SyncManifestGetEntryExtra(manifest_, 3, "item's", &flag, &extra, err_), 1);
  EXPECT_EQ(flag, 7u);
  EXPECT_EQ(extra, nullptr);

  // Without a manifest: 0 and no error; missing outs are the caller's fault.
  EXPECT_EQ(SyncManifestGetEntryPath(nullptr, 0, &path, &size, err_), 0);
  EXPECT_EQ(SyncManifestGetEntryDigest(nullptr, 0, &kind, &length, &digest, err_), 0);
  EXPECT_EQ(SyncManifestGetEntryExtra(nullptr, 0, "x", &flag, &extra, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  const auto missing_path = [&] {
    return SyncManifestGetEntryPath(manifest_, 0, nullptr, &size, err_);
  };
  const auto missing_digest = [&] {
    return SyncManifestGetEntryDigest(manifest_, 0, &kind, nullptr, &digest, err_);
  };
  const auto missing_extra = [&] {
    return SyncManifestGetEntryExtra(manifest_, 0, "x", &flag, nullptr, err_);
  };
  const struct {
    std::function<int()> call;
    std::uint16_t line;
  } kMissing[] = {{missing_path, 703}, {missing_digest, 751}, {missing_extra, 801}};
  for (const auto& c : kMissing) {
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
    EXPECT_EQ(ErrGetUnit(err_), kUnit);
    EXPECT_EQ(ErrGetLine(err_), c.line);
  }
}

}  // namespace
