#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/path.h"
#include "platform/testing.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "tests/support/scratch_folder.h"

namespace {

constexpr std::uint32_t kAllFolders[] = {
    plat::kCsidlPersonal,
    plat::kCsidlWindows,
    plat::kCsidlSystem,
    plat::kCsidlProgramFiles,
    plat::kCsidlProgramFilesX86,
    plat::kCsidlProgramFilesCommon,
    plat::kCsidlProgramFilesCommonX86,
};

// The folder through the item list, as the callers ask for it; "(unset)" when that fails.
std::string ThroughItemList(std::uint32_t csidl) {
  plat::ItemIdList* list = nullptr;
  const plat::HResult result = plat::SHGetSpecialFolderLocation(csidl, &list);
  if (result != plat::kSOk) {
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(result, plat::kEFail);
    return "(unset)";
  }
  char16_t path[plat::kMaxPath];
  EXPECT_TRUE(plat::SHGetPathFromIDListW(list, path));
  plat::CoTaskMemFree(list);
  std::string native;
  EXPECT_EQ(plat::NativePathFromWindows(path, &native), win::kSuccess);
  return native;
}

std::string ThroughFolderPath(std::uint32_t csidl) {
  char16_t path[plat::kMaxPath];
  if (!plat::SHGetSpecialFolderPathW(path, csidl, false)) return "(unset)";
  std::string native;
  EXPECT_EQ(plat::NativePathFromWindows(path, &native), win::kSuccess);
  return native;
}

class SpecialFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::testing::SetXdgRoot(root_.root().c_str(), nullptr); }
  void TearDown() override {
    plat::testing::ClearSpecialFolders();
    plat::testing::SetXdgRoot(nullptr, nullptr);
  }
  zyk_test::ScratchFolder root_;
};

TEST_F(SpecialFoldersTest, FoldersAreUnsetUntilATestSetsThem) {
  for (const std::uint32_t csidl : kAllFolders) {
    SCOPED_TRACE(csidl);
    EXPECT_EQ(ThroughItemList(csidl), "(unset)");
    EXPECT_EQ(ThroughFolderPath(csidl), "(unset)");
    const std::string folder = "/fake/folder-" + std::to_string(csidl);
    plat::testing::SetSpecialFolder(csidl, folder.c_str());
    EXPECT_EQ(ThroughItemList(csidl), folder);
    EXPECT_EQ(ThroughFolderPath(csidl), folder);
  }
  plat::testing::ClearSpecialFolders();
  EXPECT_EQ(ThroughItemList(plat::kCsidlWindows), "(unset)");

  plat::ItemIdList* list = reinterpret_cast<plat::ItemIdList*>(1);
  EXPECT_EQ(plat::SHGetSpecialFolderLocation(0x1A, &list), plat::kEInvalidArg);  // not listed
  EXPECT_EQ(list, nullptr);
  char16_t path[plat::kMaxPath] = {u'x'};
  EXPECT_FALSE(plat::SHGetPathFromIDListW(nullptr, path));
  EXPECT_EQ(path[0], u'\0');
}

TEST_F(SpecialFoldersTest, DocumentsFolderComesFromTheUserDirsFile) {
  root_.Write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(ThroughItemList(plat::kCsidlPersonal), root_.Path("home/Dokumente"));
  plat::testing::SetSpecialFolder(plat::kCsidlPersonal, "/elsewhere");
  EXPECT_EQ(ThroughItemList(plat::kCsidlPersonal), "/elsewhere");
  plat::testing::SetSpecialFolder(plat::kCsidlPersonal, nullptr);
  EXPECT_EQ(ThroughItemList(plat::kCsidlPersonal), root_.Path("home/Dokumente"));
}

TEST_F(SpecialFoldersTest, FoldersThatCannotBeGivenInWindowsFormFail) {
  root_.Write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/my\\\\docs\"\n");
  EXPECT_EQ(ThroughItemList(plat::kCsidlPersonal), "(unset)");
  const std::string long_folder = "/" + std::string(plat::kMaxPath - 1, 'x');
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, long_folder.c_str());
  EXPECT_EQ(ThroughItemList(plat::kCsidlWindows), "(unset)");
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, long_folder.substr(1).c_str());
  EXPECT_EQ(ThroughItemList(plat::kCsidlWindows), long_folder.substr(1));  // 259 fit
}

TEST_F(SpecialFoldersTest, DirectoryCallsReportLengthsAsWindowsDoes) {
  char16_t buffer[plat::kMaxPath];
  win::SetLastError(0);
  EXPECT_EQ(plat::GetWindowsDirectoryW(buffer, plat::kMaxPath), 0u);
  EXPECT_EQ(win::GetLastError(), win::kPathNotFound);
  EXPECT_EQ(plat::GetSystemDirectoryW(buffer, plat::kMaxPath), 0u);

  plat::testing::SetSpecialFolder(plat::kCsidlWindows, "/w/Windows");
  plat::testing::SetSpecialFolder(plat::kCsidlSystem, "/w/Windows/System32");
  EXPECT_EQ(plat::GetWindowsDirectoryW(buffer, plat::kMaxPath), 10u);
  EXPECT_EQ(std::u16string(buffer), u"\\w\\Windows");
  EXPECT_TRUE(plat::PathRemoveFileSpecW(buffer));
  EXPECT_EQ(std::u16string(buffer), u"\\w");
  buffer[0] = u'x';
  EXPECT_EQ(plat::GetWindowsDirectoryW(buffer, 10), 11u);  // the size it needs with the NUL
  EXPECT_EQ(buffer[0], u'x');
  EXPECT_EQ(plat::GetWindowsDirectoryW(nullptr, 0), 11u);
  EXPECT_EQ(plat::GetSystemDirectoryW(buffer, plat::kMaxPath), 19u);
  EXPECT_EQ(std::u16string(buffer), u"\\w\\Windows\\System32");
}

TEST(SpecialFoldersMachineTest, ThisMachine) {
  for (const std::uint32_t csidl : kAllFolders) {
    std::printf("this machine: folder 0x%02x %s\n", csidl, ThroughFolderPath(csidl).c_str());
    if (csidl != plat::kCsidlPersonal) {
      EXPECT_EQ(ThroughFolderPath(csidl), "(unset)");
    }
  }
}

}  // namespace
