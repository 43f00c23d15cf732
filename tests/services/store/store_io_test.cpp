#include "services/store/store_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "services/core/error_record.h"
#include "tests/services/store/store_fixture.h"

namespace {

constexpr std::uint32_t kBufferTooSmall = 0x72000040;
constexpr std::uint32_t kNoStorePath = 0x72000086;
constexpr std::uint32_t kPathGeneration = 0x73000071;
constexpr std::uint16_t kUnitStorePaths = 139;
constexpr std::uint16_t kUnitPathBuild = 0x4006;

class StorePathTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(context_.SetStorageDirectory("/srv/zyk", err_), 1);
  }

  int Build(std::uint32_t type, const char* folder, const char* name) {
    std::memset(path_, 0x55, sizeof path_);
    return BuildStoragePath(path_, kStorePathCapacity, type, folder, name, err_);
  }

  char16_t path_[kStorePathCapacity];
};

TEST_F(StorePathTest, TypeNames) {
  const char* const names[] = {"storage",         "anchoring",  "transaction",
                               "storageindex",    "update.xml", "productconfig",
                               "instrumentation", "update.exe", "productprofile"};
  for (std::uint32_t type = 0; type < 9; ++type) EXPECT_STREQ(StoreTypeName(type), names[type]);
  EXPECT_STREQ(StoreTypeName(9), "unknown");
  EXPECT_STREQ(StoreTypeName(0xFFFFFFFF), "unknown");
}

TEST_F(StorePathTest, StorePathGetCopiesTheSessionsPath) {
  ASSERT_EQ(StorePathGet(path_, kStorePathCapacity, 4, 1, err_), 1);
  EXPECT_EQ(std::u16string(path_), u"/srv/zyk\\update.xml");
  ASSERT_EQ(StorePathGet(path_, kStorePathCapacity, 5, 0, err_), 1);
  EXPECT_EQ(std::u16string(path_), u"/srv/zyk\\productconfig.xml");
  // The path and its zero need 20 units.
  ASSERT_EQ(StorePathGet(path_, 20, 4, 1, err_), 1);

  EXPECT_EQ(StorePathGet(path_, 19, 4, 1, err_), 0);
  ExpectError(kBufferTooSmall, 20, kUnitStorePaths, 99);
  EXPECT_EQ(path_[0], u'\0');
}

TEST_F(StorePathTest, StorePathGetWithoutAPath) {
  SessionActivateContext(nullptr);
  EXPECT_EQ(StorePathGet(path_, kStorePathCapacity, 4, 7, err_), 0);
  ExpectError(kNoStorePath, 4u << 16 | 7, kUnitStorePaths, 94);
  EXPECT_EQ(path_[0], u'\0');
}

TEST_F(StorePathTest, BuildStoragePathJoinsFolderAndName) {
  const struct {
    std::uint32_t type;
    const char* folder;
    const char* name;
    std::u16string path;
  } cases[] = {
      {8, "C:\\data\\", "p1", u"C:\\data\\p1.xml"},
      {6, "C:\\data\\", nullptr, u"C:\\data\\instrumentation"},
      {7, "C:\\data\\", "setup.exe", u"C:\\data\\setup.exe"},
      {8, "C:\\data\\", nullptr, u"C:\\data\\productprofile.xml"},
      // Other types are the folder's own file: the name takes no part.
      {4, "C:\\data\\update.xml", "ignored", u"C:\\data\\update.xml"},
      {42, "C:\\x", nullptr, u"C:\\x"},
      // Without a folder, the session's path of (type, 0).
      {4, nullptr, nullptr, u"/srv/zyk\\update.xml"},
      {6, nullptr, "u-1.inst.bin", u"/srv/zyk\\u-1.inst.bin"},
      // An empty folder: the name is the caller's whole path.
      {7, "", "/opt/app/setup.exe", u"/opt/app/setup.exe"},
      {7, "", "C:\\app\\setup.exe", u"C:\\app\\setup.exe"},
      {6, "d\\", "caf\xC3\xA9", u"d\\caf\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ErrClear(err_);
    ASSERT_EQ(Build(c.type, c.folder, c.name), 1);
    EXPECT_EQ(std::u16string(path_), c.path);
    EXPECT_EQ(ErrGetCode(err_), 0u);
  }
}

TEST_F(StorePathTest, ANameJoinedToAFolderIsOneComponent) {
  for (const char* name : {"../p1", "a/b", "a\\b", "c:x", ".", "..", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    ErrClear(err_);
    EXPECT_EQ(Build(8, "C:\\data\\", name), 0);
    ExpectError(kPathGeneration, 123, kUnitPathBuild, 1016);
    EXPECT_EQ(path_[0], u'\0');
    // Also under the session's own folder.
    ErrClear(err_);
    EXPECT_EQ(Build(6, nullptr, name), 0);
    ExpectError(kPathGeneration, 123, kUnitPathBuild, 1016);
  }
}

TEST_F(StorePathTest, BuildStoragePathFailures) {
  const std::string long_text(261, 'n');
  const std::string folder_200 = std::string(199, 'f') + "\\";
  const std::string name_60(60, 'n');

  // Texts that do not convert.
  EXPECT_EQ(Build(8, "C:\\data\\", "bad\xC0\xAF"), 0);
  ExpectError(kPathGeneration, 1113, kUnitPathBuild, 1016);
  ErrClear(err_);
  EXPECT_EQ(Build(8, "bad\xFF", "p1"), 0);
  ExpectError(kPathGeneration, 1113, kUnitPathBuild, 1016);
  ErrClear(err_);
  EXPECT_EQ(Build(6, "C:\\", long_text.c_str()), 0);
  ExpectError(kPathGeneration, 122, kUnitPathBuild, 1016);
  ErrClear(err_);
  ASSERT_EQ(Build(6, "", std::string(260, 'n').c_str()), 1);

  // A joined path that does not fit is refused, never cut into another file's name: 200 +
  // 60 + ".xml" and the zero need 265 units.
  ErrClear(err_);
  EXPECT_EQ(Build(8, folder_200.c_str(), name_60.c_str()), 0);
  ExpectError(kBufferTooSmall, 265, kUnitPathBuild, 1017);
  EXPECT_EQ(path_[0], u'\0');

  // No folder and no session path.
  SessionActivateContext(nullptr);
  ErrClear(err_);
  EXPECT_EQ(Build(6, nullptr, "n"), 0);
  ExpectError(kNoStorePath, 6u << 16, kUnitStorePaths, 94);
}

TEST_F(StorePathTest, TheSessionChoosesTheTableByItsDirectory) {
  StoreIoTable file_table{};
  StoreIoTable memory_table{};
  ASSERT_EQ(FileStoreFillTable(&file_table, err_), 1);
  ASSERT_EQ(MemStoreFillTable(&memory_table, 0, err_), 1);

  ASSERT_EQ(SessionSelectStoreIoTable(&table_, err_), 1);
  EXPECT_EQ(std::memcmp(&table_, &file_table, sizeof table_), 0);
  ASSERT_EQ(context_.SetStorageDirectory(nullptr, err_), 1);
  ASSERT_EQ(SessionSelectStoreIoTable(&table_, err_), 1);
  EXPECT_EQ(std::memcmp(&table_, &memory_table, sizeof table_), 0);
  // Every slot is filled in both.
  for (const StoreIoTable* table : {&file_table, &memory_table}) {
    const auto* slots = reinterpret_cast<void* const*>(table);
    for (std::size_t i = 0; i < sizeof(StoreIoTable) / sizeof(void*); ++i) {
      EXPECT_NE(slots[i], nullptr) << i;
    }
  }

  SessionActivateContext(nullptr);
  EXPECT_EQ(SessionSelectStoreIoTable(&table_, err_), 0);
  ExpectError(0x7200007C, 0, 138, 158);
}

}  // namespace
