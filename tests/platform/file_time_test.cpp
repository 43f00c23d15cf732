#include "platform/file_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/path.h"
#include "platform/testing.h"
#include "platform/win_error.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME ticks

plat::FileTime Ticks(std::uint64_t ticks) {
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}
std::uint64_t TicksOf(const plat::FileTime& time) {
  return static_cast<std::uint64_t>(time.high) << 32 | time.low;
}

std::u16string Windows(const std::string& native) {
  std::u16string path;
  EXPECT_EQ(plat::WindowsPathFromNative(native, &path), win::kSuccess);
  return path;
}

TEST(FileTimeTest, ConvertsToTheUtcCalendar) {
  struct Case {
    std::uint64_t ticks;
    plat::SystemTime expected;
  };
  const Case cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},  // a Monday
      {kUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {kUnixEpoch + 1514764799ull * kTicksPerSecond + 9990000, {2017, 12, 0, 31, 23, 59, 59, 999}},
      {kUnixEpoch + 1514764800ull * kTicksPerSecond, {2018, 1, 1, 1, 0, 0, 0, 0}},
      {kUnixEpoch + 951782400ull * kTicksPerSecond, {2000, 2, 2, 29, 0, 0, 0, 0}},
      {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    plat::SystemTime time{};
    ASSERT_TRUE(plat::FileTimeToSystemTime(Ticks(c.ticks), &time));
    EXPECT_EQ(time.year, c.expected.year);
    EXPECT_EQ(time.month, c.expected.month);
    EXPECT_EQ(time.day, c.expected.day);
    EXPECT_EQ(time.day_of_week, c.expected.day_of_week);
    EXPECT_EQ(time.hour, c.expected.hour);
    EXPECT_EQ(time.minute, c.expected.minute);
    EXPECT_EQ(time.second, c.expected.second);
    EXPECT_EQ(time.milliseconds, c.expected.milliseconds);
  }
  plat::SystemTime time{};
  EXPECT_FALSE(plat::FileTimeToSystemTime(Ticks(0x8000000000000000ull), &time));
  EXPECT_EQ(win::GetLastError(), win::kInvalidParameter);
}

class FileCreationTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::testing::UnpinFileCreationTimes(); }
  zyk_test::ScratchFolder folder_;
};

TEST_F(FileCreationTimeTest, NewFileWasCreatedJustNow) {
  const std::string path = folder_.Write("new.txt", "x");
  // Moving the modification time away tells the birth time from the fallback.
  const timespec old_times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  plat::FileTime created{};
  ASSERT_EQ(plat::FileGetCreationTimeByPath(Windows(path).c_str(), &created), win::kSuccess);
  const std::uint64_t now =
      kUnixEpoch + static_cast<std::uint64_t>(::time(nullptr)) * kTicksPerSecond;
  const std::uint64_t ticks = TicksOf(created);
  const bool birth_time = ticks + 120 * kTicksPerSecond > now && ticks < now + kTicksPerSecond;
  const bool modification_time = ticks == kUnixEpoch + 978307200ull * kTicksPerSecond;
  EXPECT_TRUE(birth_time || modification_time) << ticks;
  std::printf("this machine's %s keeps %s\n", folder_.root().c_str(),
              birth_time ? "birth times" : "no birth times: the modification time stands in");

  plat::FileHandle file;
  ASSERT_EQ(plat::FileOpenExclusive(Windows(path).c_str(), &file), win::kSuccess);
  plat::FileTime through_handle{};
  EXPECT_EQ(plat::FileGetCreationTime(file, &through_handle), win::kSuccess);
  EXPECT_EQ(TicksOf(through_handle), ticks);
  plat::FileClose(&file);
}

TEST_F(FileCreationTimeTest, PinnedTimeHoldsForThePathAndEveryHandle) {
  const std::string path = folder_.Write("pinned.txt", "x");
  const plat::FileTime pinned = Ticks(kUnixEpoch + 1514764799ull * kTicksPerSecond);
  ASSERT_TRUE(plat::testing::PinFileCreationTime(path.c_str(), pinned));
  plat::FileTime created{};
  ASSERT_EQ(plat::FileGetCreationTimeByPath(Windows(path).c_str(), &created), win::kSuccess);
  EXPECT_EQ(TicksOf(created), TicksOf(pinned));
  const std::string renamed = folder_.Path("renamed.txt");
  std::filesystem::rename(path, renamed);
  plat::FileHandle file;
  ASSERT_EQ(plat::FileOpenExclusive(Windows(renamed).c_str(), &file), win::kSuccess);
  EXPECT_EQ(plat::FileGetCreationTime(file, &created), win::kSuccess);
  EXPECT_EQ(TicksOf(created), TicksOf(pinned));
  plat::FileClose(&file);
  EXPECT_FALSE(plat::testing::PinFileCreationTime(folder_.Path("missing").c_str(), pinned));
}

TEST_F(FileCreationTimeTest, OnlyRegularFilesAtTheirOwnPathAnswer) {
  const std::string target = folder_.Write("target.txt", "x");
  std::filesystem::create_symlink(target, folder_.Path("link"));
  folder_.MakeFolder("sub");
  struct Case {
    std::string path;
    std::uint32_t error;
  };
  const Case cases[] = {
      {folder_.Path("missing.txt"), win::kFileNotFound},
      {folder_.Path("nofolder/missing.txt"), win::kPathNotFound},
      {folder_.Path("link"), win::kCantResolveFilename},
      {folder_.Path("sub"), win::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    plat::FileTime created{};
    EXPECT_EQ(plat::FileGetCreationTimeByPath(Windows(c.path).c_str(), &created), c.error);
    EXPECT_EQ(win::GetLastError(), c.error);
  }
  plat::FileTime created{};
  EXPECT_EQ(plat::FileGetCreationTimeByPath(u"C:\\x.txt", &created), win::kPathNotFound);
  EXPECT_EQ(plat::FileGetCreationTimeByPath(nullptr, &created), win::kInvalidParameter);
}

}  // namespace
