#include "platform/file_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "tests/support/code_signing.h"
#include "tests/support/pe_builder.h"

namespace {

using zyk::test::BuildPe;
using zyk::test::PeImage;
using zyk::test::PeSpec;
using zyk::test::Put16;
using zyk::test::Put32;

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  EXPECT_EQ(plat::Utf8ToUtf16(text, &wide), 0u) << text;
  return wide;
}

struct Version {
  std::uint32_t error;
  std::uint32_t ms = 0;
  std::uint32_t ls = 0;
};

// The three calls in the order a caller makes them.
Version ReadVersion(const std::string& path) {
  const std::u16string wide = Wide(path);
  std::uint32_t size = 0;
  if (const auto error = plat::GetFileVersionInfoSize(wide.c_str(), &size)) return {error};
  std::vector<std::uint8_t> block(size);
  if (const auto error = plat::GetFileVersionInfo(wide.c_str(), size, block.data())) return {error};
  plat::FixedFileInfo info{};
  if (const auto error = plat::VerQueryRootValue(block.data(), size, &info)) return {error};
  return {0, info.file_version_ms, info.file_version_ls};
}

class FileVersionTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = scratch_.File(name);
    EXPECT_TRUE(zyk::test::WriteFile(path, bytes));
    return path;
  }
  zyk::test::ScratchDir scratch_;
};

TEST_F(FileVersionTest, ReadsTheFixedFileVersionOfBothImageForms) {
  const struct {
    bool plus;
    std::uint16_t version[4];
    std::uint32_t ms;
    std::uint32_t ls;
  } kCases[] = {
      {true, {1, 2, 3, 4}, 0x00010002, 0x00030004},
      {false, {10, 0, 19041, 1}, 0x000A0000, 0x4A610001},
      {true, {65535, 65535, 65535, 65535}, 0xFFFFFFFF, 0xFFFFFFFF},
      {false, {0, 0, 0, 0}, 0, 0},
  };
  for (const auto& c : kCases) {
    PeSpec spec;
    spec.pe32_plus = c.plus;
    std::copy(std::begin(c.version), std::end(c.version), spec.version);
    const std::string path = Write("versioned.exe", BuildPe(spec).bytes);
    const Version v = ReadVersion(path);
    EXPECT_EQ(v.error, 0u) << c.ms;
    EXPECT_EQ(v.ms, c.ms);
    EXPECT_EQ(v.ls, c.ls);
  }
}

TEST_F(FileVersionTest, SizesTheBlockAndReadsItThroughAWindowsFormPath) {
  std::string path = Write("sized.exe", BuildPe().bytes);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  const std::u16string wide = Wide(path);
  std::uint32_t size = 0;
  ASSERT_EQ(plat::GetFileVersionInfoSize(wide.c_str(), &size), 0u);
  EXPECT_EQ(size, 92u);
  // A short buffer takes what fits, and the fixed part is then incomplete.
  std::vector<std::uint8_t> block(60, 0xEE);
  ASSERT_EQ(plat::GetFileVersionInfo(wide.c_str(), 60, block.data()), 0u);
  EXPECT_EQ(block[0], 92);
  plat::FixedFileInfo info{};
  EXPECT_EQ(plat::VerQueryRootValue(block.data(), 60, &info), win::kInvalidData);
  EXPECT_EQ(info.signature, 0u);
}

TEST_F(FileVersionTest, ReportsFilesWithoutAReadableVersion) {
  PeSpec no_resources;
  no_resources.with_version = false;
  PeSpec manifest_only;
  manifest_only.with_version = false;
  manifest_only.other_resource_only = true;
  PeImage broken_tree = BuildPe();
  Put32(broken_tree.bytes, broken_tree.resources + 20, 0x80000000 | 0x7FF0);
  PeImage broken_signature = BuildPe();
  Put32(broken_signature.bytes, broken_signature.version_block + 40, 0xFEEF04BE);
  PeImage wrong_key = BuildPe();
  Put16(wrong_key.bytes, wrong_key.version_block + 6, 'X');
  PeImage no_fixed_part = BuildPe();
  Put16(no_fixed_part.bytes, no_fixed_part.version_block + 2, 0);
  PeImage short_block = BuildPe();
  Put16(short_block.bytes, short_block.version_block, 80);
  PeImage truncated = BuildPe();
  truncated.bytes.resize(truncated.version_block + 50);

  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t error;
  } kCases[] = {
      {"no resource section", BuildPe(no_resources).bytes, win::kResourceDataNotFound},
      {"no version resource", BuildPe(manifest_only).bytes, win::kResourceTypeNotFound},
      {"damaged resource tree", broken_tree.bytes, win::kResourceDataNotFound},
      {"fixed part with a wrong signature", broken_signature.bytes, win::kInvalidData},
      {"block with another key", wrong_key.bytes, win::kInvalidData},
      {"block without a fixed part", no_fixed_part.bytes, win::kInvalidData},
      {"block length below the fixed part", short_block.bytes, win::kInvalidData},
      {"file cut inside the block", truncated.bytes, win::kResourceDataNotFound},
      {"empty file", {}, win::kBadExeFormat},
      {"text file", std::vector<std::uint8_t>(100, 'x'), win::kBadExeFormat},
      {"not a PE file", {'M', 'Z', 'h', 'e', 'l', 'l', 'o'}, win::kBadExeFormat},
  };
  for (const auto& c : kCases) {
    const Version v = ReadVersion(Write("damaged.exe", c.bytes));
    EXPECT_EQ(v.error, c.error) << c.what;
    EXPECT_EQ(win::GetLastError(), c.error) << c.what;
  }
}

TEST_F(FileVersionTest, OpensOnlyExistingRegularFilesWithoutFollowingLinks) {
  const std::string target = Write("target.exe", BuildPe().bytes);
  const std::string link = scratch_.File("link.exe");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = scratch_.File("fifo.exe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::uint32_t error;
  } kCases[] = {
      {scratch_.File("missing.exe"), win::kFileNotFound},
      {scratch_.File("missing/x.exe"), win::kPathNotFound},
      {scratch_.path(), win::kAccessDenied},
      {link, win::kCantResolveFilename},
      {fifo, win::kAccessDenied},  // refused without blocking on the open
      {"C:\\Windows\\notepad.exe", win::kPathNotFound},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ReadVersion(c.path).error, c.error) << c.path;
  }
  EXPECT_EQ(ReadVersion(target).error, 0u);
}

TEST(VerQueryRootValue, RefusesBadArguments) {
  plat::FixedFileInfo info{};
  const std::uint8_t block[4] = {};
  EXPECT_EQ(plat::VerQueryRootValue(nullptr, 100, &info), win::kInvalidParameter);
  EXPECT_EQ(plat::VerQueryRootValue(block, sizeof block, nullptr), win::kInvalidParameter);
  EXPECT_EQ(plat::VerQueryRootValue(block, sizeof block, &info), win::kInvalidData);
  std::uint32_t size = 7;
  EXPECT_EQ(plat::GetFileVersionInfoSize(nullptr, &size), win::kInvalidParameter);
  EXPECT_EQ(size, 0u);
}

}  // namespace
