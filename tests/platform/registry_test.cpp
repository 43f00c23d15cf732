/*
 * Checks the registry emulation through its own calls: tests store keys and values with
 * RegistrySet or describe network links on a fake machine, then open, enumerate and query them and
 * compare status codes, sizes and bytes. The fixture collects the handles it opens and closes them
 * in TearDown, while the fake machine still exists. Strings are compared with their stored NUL,
 * because the narrow query returns it as part of the data.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win_error.h"
#include "tests/support/fake_machine.h"

namespace {

using plat::RegHive;
using plat::RegKey;

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (RegKey key : keys_) plat::RegCloseKey(key);
  }
  // The handle goes into keys_, so a test must not close it itself: TearDown would close it a
  // second time.
  RegKey Open(RegHive hive, const char* path) {
    RegKey key = nullptr;
    EXPECT_EQ(plat::RegOpenKey(hive, path, &key), win::kSuccess) << path;
    keys_.push_back(key);
    return key;
  }
  // Asks for the size first, then reads into a buffer of that size. A value that cannot be queried
  // comes back as "?", so the caller's comparison fails with a readable text.
  static std::string Narrow(RegKey key, const char* name) {
    std::uint32_t size = 0;
    if (plat::RegQueryValueNarrow(key, name, nullptr, nullptr, &size) != win::kSuccess) return "?";
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(plat::RegQueryValueNarrow(key, name, nullptr, bytes.data(), &size), win::kSuccess);
    return std::string(bytes.begin(), bytes.end());
  }
  // Builds the number from little-endian bytes: 04 03 02 01 gives 0x01020304. The top byte is cast
  // before its shift because a value of 0x80 or more would not fit a signed int.
  static std::uint32_t Dword(RegKey key, const char* name) {
    std::uint8_t bytes[4] = {};
    std::uint32_t size = sizeof bytes;
    EXPECT_EQ(plat::RegQueryValue(key, name, nullptr, bytes, &size), win::kSuccess);
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }

  zyk_test::FakeMachine machine_;  // an empty registry and no links
  std::vector<RegKey> keys_;
};

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndEnumerateInThatOrder) {
  plat::testing::RegistrySet(RegHive::kCurrentUser, "Software\\Vendor\\beta", "Path",
                             plat::RegStringValue("C:\\x"));
  plat::testing::RegistrySet(RegHive::kCurrentUser, "SOFTWARE\\VENDOR\\Alpha", nullptr, {});
  const RegKey vendor = Open(RegHive::kCurrentUser, "software\\vendor");
  std::uint32_t count = 0;
  std::uint32_t longest = 0;
  ASSERT_EQ(plat::RegQueryInfoKey(vendor, &count, &longest, nullptr), win::kSuccess);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(longest, 5u);
  char name[8];
  // The length goes in as the buffer's capacity and comes out as the name's length without the
  // NUL, here 5. It therefore has to be reset before the next call.
  std::uint32_t length = sizeof name;
  ASSERT_EQ(plat::RegEnumKey(vendor, 0, name, &length), win::kSuccess);
  EXPECT_STREQ(name, "Alpha");
  EXPECT_EQ(length, 5u);
  length = sizeof name;
  ASSERT_EQ(plat::RegEnumKey(vendor, 1, name, &length), win::kSuccess);
  EXPECT_STREQ(name, "beta");
  length = sizeof name;
  EXPECT_EQ(plat::RegEnumKey(vendor, 2, name, &length), win::kNoMoreItems);
  length = 4;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(plat::RegEnumKey(vendor, 0, name, &length), win::kMoreData);

  RegKey beta = nullptr;
  ASSERT_EQ(plat::RegOpenSubKey(vendor, "BETA", &beta), win::kSuccess);
  keys_.push_back(beta);
  // The literal has four characters, so a length of 5 takes in its terminator.
  EXPECT_EQ(Narrow(beta, "path"), std::string("C:\\x", 5));  // with the stored NUL
}

TEST_F(RegistryTest, ValuesKeepTheirStoredBytesAndReportSizes) {
  plat::testing::RegistrySet(RegHive::kLocalMachine, "Software\\T", "Name",
                             plat::RegStringValue("\xC3\xA9t\xC3\xA9"));  // "été"
  plat::testing::RegistrySet(RegHive::kLocalMachine, "Software\\T", "Count",
                             plat::RegDwordValue(0x01020304));
  const RegKey key = Open(RegHive::kLocalMachine, "Software\\T");

  std::uint32_t type = 0;
  std::uint32_t size = 0;
  ASSERT_EQ(plat::RegQueryValue(key, "Name", &type, nullptr, &size), win::kSuccess);
  EXPECT_EQ(type, plat::kRegSz);
  EXPECT_EQ(size, 8u);  // three UTF-16 units and the NUL
  std::uint8_t small[4];
  // A buffer that is too short still yields the needed size. The full read below relies on this,
  // since it passes on the 8 left in size.
  size = sizeof small;
  EXPECT_EQ(plat::RegQueryValue(key, "Name", nullptr, small, &size), win::kMoreData);
  EXPECT_EQ(size, 8u);
  std::uint8_t wide[8];
  ASSERT_EQ(plat::RegQueryValue(key, "Name", nullptr, wide, &size), win::kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(wide, wide + 8),
            (std::vector<std::uint8_t>{0xE9, 0, 't', 0, 0xE9, 0, 0, 0}));
  // The same value in UTF-8 takes 2 + 1 + 2 bytes and the NUL.
  EXPECT_EQ(Narrow(key, "Name"), std::string("\xC3\xA9t\xC3\xA9", 6));

  EXPECT_EQ(Dword(key, "count"), 0x01020304u);
  EXPECT_EQ(plat::RegQueryValue(key, "Missing", nullptr, nullptr, &size), win::kFileNotFound);
  RegKey missing = nullptr;
  EXPECT_EQ(plat::RegOpenKey(RegHive::kLocalMachine, "Software\\None", &missing),
            win::kFileNotFound);
  EXPECT_EQ(missing, nullptr);
}

// Opens the key without the fixture's helper, because the handle is closed here and must stay out
// of keys_.
TEST_F(RegistryTest, ClosedHandleIsRefused) {
  plat::testing::RegistrySet(RegHive::kUsers, "X", nullptr, {});
  RegKey key = nullptr;
  ASSERT_EQ(plat::RegOpenKey(RegHive::kUsers, "X", &key), win::kSuccess);
  ASSERT_EQ(plat::RegCloseKey(key), win::kSuccess);
  EXPECT_EQ(plat::RegCloseKey(key), win::kInvalidHandle);
  EXPECT_EQ(plat::RegQueryInfoKey(key, nullptr, nullptr, nullptr), win::kInvalidHandle);
}

TEST_F(RegistryTest, AdapterClassKeyIsBuiltFromSysfs) {
  machine_.Add({.name = "eth0", .index = 2, .address = "02:00:00:00:00:01", .bus = "pci"})
      .Add({.name = "veth1", .index = 3, .address = "02:00:00:00:00:02", .alias = "bridge port"})
      .Add({.name = "virt0", .index = 4, .address = "02:00:00:00:00:03", .virtual_device = true});
  const RegKey key = Open(RegHive::kLocalMachine, plat::kAdapterClassKey);
  std::uint32_t count = 0;
  ASSERT_EQ(plat::RegQueryInfoKey(key, &count, nullptr, nullptr), win::kSuccess);
  ASSERT_EQ(count, 3u);

  struct Expected {
    const char* subkey;
    const char* id;
    const char* description;
    std::uint32_t characteristics;
  };
  // Subkeys are numbered from 0000 in the order of the links. The description is the alias where
  // one is set, otherwise the name. Only eth0, the link with a bus, is expected to have 0x84.
  for (const Expected& e :
       {Expected{"0000", "eth0", "eth0", 0x84}, Expected{"0001", "veth1", "bridge port", 0x1},
        Expected{"0002", "virt0", "virt0", 0x1}}) {
    SCOPED_TRACE(e.subkey);
    RegKey subkey = nullptr;
    ASSERT_EQ(plat::RegOpenSubKey(key, e.subkey, &subkey), win::kSuccess);
    keys_.push_back(subkey);
    EXPECT_EQ(Narrow(subkey, "NetCfgInstanceId"), std::string(e.id) + '\0');
    EXPECT_EQ(Narrow(subkey, "DriverDesc"), std::string(e.description) + '\0');
    EXPECT_EQ(Dword(subkey, "Characteristics"), e.characteristics);
  }
  // The ancestors exist like any key.
  Open(RegHive::kLocalMachine, "system\\currentcontrolset\\control\\class");
}

// Once a test stores anything under the class key, the links no longer contribute: eth0 would
// appear as 0000, but 0007 is the only subkey listed.
TEST_F(RegistryTest, TestFilledClassKeyReplacesTheBuiltOne) {
  machine_.Add({.name = "eth0", .index = 2, .address = "02:00:00:00:00:01", .bus = "pci"});
  const std::string subkey = std::string(plat::kAdapterClassKey) + "\\0007";
  plat::testing::RegistrySet(RegHive::kLocalMachine, subkey, "Characteristics",
                             plat::RegDwordValue(0x8000));
  const RegKey key = Open(RegHive::kLocalMachine, plat::kAdapterClassKey);
  char name[8];
  std::uint32_t length = sizeof name;
  ASSERT_EQ(plat::RegEnumKey(key, 0, name, &length), win::kSuccess);
  EXPECT_STREQ(name, "0007");
  length = sizeof name;
  EXPECT_EQ(plat::RegEnumKey(key, 1, name, &length), win::kNoMoreItems);
}

}  // namespace
