#include "services/host/nic_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/wmi.h"
#include "tests/support/fake_machine.h"

namespace {

TEST(ParseMacTextTest, AcceptsExactlySixColonSeparatedBytes) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"00:1A:2b:3C:4d:5E", true},   {"0:1:2:3:4:5", true},
      {"000FF:1:2:3:4:5", true},     {"00-1A-2B-3C-4D-5E", false},
      {"00:1A:2B:3C:4D", false},     {"00:1A:2B:3C:4D:5E:6F", false},
      {"00:1A:2B:3C:4D:5E:", false}, {"100:1A:2B:3C:4D:5E", false},
      {"00::2B:3C:4D:5E", false},    {"", false},
      {"00:1A:2B:3C:4D:5G", false},
  };
  for (const Case& c : cases) {
    std::uint8_t address[6] = {};
    EXPECT_EQ(ParseMacText(c.text, address), c.valid) << '"' << c.text << '"';
  }
  std::uint8_t address[6];
  ASSERT_TRUE(ParseMacText("000FF:1:2:3:4:a5", address));
  EXPECT_EQ(std::vector<std::uint8_t>(address, address + 6),
            (std::vector<std::uint8_t>{0xFF, 1, 2, 3, 4, 0xA5}));
}

TEST(NicFilterTest, ClassBitsSelectAdapters) {
  // Adapters: not physical, physical on a listed bus, physical elsewhere.
  struct Case {
    std::uint32_t flags;
    bool virtual_match;
    bool listed_match;
    bool other_match;
  };
  const Case cases[] = {
      {0x0, true, true, true},    {0x100, true, true, true},  {0x1, false, true, true},
      {0x2, true, false, false},  {0x3, true, true, true},    {0x4, false, false, false},
      {0x8, false, false, false}, {0x5, false, true, false},  {0x9, false, false, true},
      {0xD, false, true, true},   {0x10D, false, true, true}, {0x6, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(NicFilterMatches(c.flags, true, false), c.virtual_match);
    EXPECT_EQ(NicFilterMatches(c.flags, true, true), c.virtual_match);
    EXPECT_EQ(NicFilterMatches(c.flags, false, true), c.listed_match);
    EXPECT_EQ(NicFilterMatches(c.flags, false, false), c.other_match);
  }
}

TEST(NicRecordTest, PropertiesFillTheRecord) {
  struct Case {
    std::optional<std::string> pnp;
    std::optional<bool> physical_property;
    std::uint32_t physical;
    std::uint32_t listed;
  };
  const Case cases[] = {
      {"PCI\\VEN_8086", std::nullopt, 1, 1}, {"B06BDRV\\L2ND", std::nullopt, 1, 1},
      {"VMBUS\\{123}", std::nullopt, 0, 1},  {"XEN\\VIF\\0", std::nullopt, 0, 1},
      {"XENVIF\\0", std::nullopt, 0, 1},     {"EBDRV\\X", std::nullopt, 0, 1},
      {"pci\\ven_8086", std::nullopt, 0, 0}, {"USB\\VID_0B95", std::nullopt, 0, 0},
      {"USB\\VID_0B95", true, 1, 0},         {"PCI\\VEN_8086", false, 0, 1},
      {std::nullopt, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pnp.value_or("(none)"));
    plat::WmiNetworkAdapter adapter;
    adapter.pnp_device_id = c.pnp;
    adapter.physical_adapter = c.physical_property;
    NicRecord record{};
    NicRecordFromAdapter(adapter, &record);
    EXPECT_EQ(record.physical, c.physical);
    EXPECT_EQ(record.on_listed_bus, c.listed);
    EXPECT_EQ(record.index, -1);
    EXPECT_STREQ(record.mac_text, "");
  }
  plat::WmiNetworkAdapter adapter;
  adapter.index = 7;
  adapter.mac_address = "00:11:22:33:44:55";
  adapter.pnp_device_id = std::string(259, 'P');
  NicRecord record{};
  NicRecordFromAdapter(adapter, &record);
  EXPECT_EQ(record.index, 7);
  EXPECT_STREQ(record.mac_text, "00:11:22:33:44:55");
  EXPECT_EQ(std::string(record.pnp_id), std::string(259, 'P'));
  adapter.pnp_device_id = std::string(260, 'P');  // too long: left empty
  NicRecordFromAdapter(adapter, &record);
  EXPECT_STREQ(record.pnp_id, "");
}

struct Found {
  std::string index;
  std::string address;
  std::uint32_t nic_class;
  bool operator==(const Found&) const = default;
};

std::vector<Found> Query(std::uint32_t flags, std::int32_t* count = nullptr) {
  NicEntry** array = nullptr;
  const std::int32_t n = GetNetworkAdapters(&array, flags);
  if (count != nullptr) *count = n;
  std::vector<Found> found;
  if (n < 0) {
    EXPECT_EQ(array, nullptr);
    return found;
  }
  for (NicEntry** entry = array; *entry != nullptr; ++entry) {
    char text[13];
    const std::uint8_t* a = (*entry)->address;
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    found.push_back({(*entry)->index_text, text, (*entry)->nic_class});
  }
  EXPECT_EQ(found.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(NicArrayFree(&array), 0);
  EXPECT_EQ(array, nullptr);
  return found;
}

class NicQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Add({.name = "lo", .index = 1, .address = "00:00:00:00:00:00", .type = 772})
        .Add({.name = "eth0", .index = 2, .address = "02:00:00:00:00:02", .bus = "pci"})
        .Add({.name = "veth0", .index = 3, .address = "02:00:00:00:00:03"})
        .Add({.name = "usb0", .index = 4, .address = "02:00:00:00:00:04", .bus = "usb"})
        .Add({.name = "zero0", .address = "00:00:00:00:00:00", .bus = "pci"})
        .Add({.name = "nomac0", .index = 6, .address = "-", .bus = "pci"})
        .Add({.name = "noidx0", .address = "02:00:00:00:00:07", .bus = "usb"});
  }

  zyk_test::FakeMachine machine_;
};

TEST_F(NicQueryTest, PhysicalQueryListsValidAddressesInReverseOrder) {
  std::int32_t count = 0;
  const std::vector<Found> expected = {
      {"-1", "020000000007", 0x9}, {"4", "020000000004", 0x9}, {"2", "020000000002", 0x5}};
  EXPECT_EQ(Query(0x10D, &count), expected);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(Query(0x2), (std::vector<Found>{{"3", "020000000003", 0x2}}));
  EXPECT_EQ(Query(0x5), (std::vector<Found>{{"2", "020000000002", 0x5}}));
  EXPECT_EQ(Query(0x4), std::vector<Found>{});
}

TEST_F(NicQueryTest, RefreshFlagRereadsTheMachineAndOtherQueriesUseTheCache) {
  ASSERT_EQ(Query(0x10D).size(), 3u);
  machine_.Remove("usb0");
  EXPECT_EQ(Query(0x1).size(), 3u);  // the cache as it was
  EXPECT_EQ(Query(0x10D).size(), 2u);
}

TEST_F(NicQueryTest, FailedRefreshEmptiesTheCacheSoTheNextQueryRefreshes) {
  ASSERT_EQ(Query(0x10D).size(), 3u);
  zyk_test::FakeMachine broken;
  broken.Break();
  std::int32_t count = 0;
  Query(0x10D, &count);
  EXPECT_EQ(count, -1);
  Query(0x1, &count);  // still broken: the empty cache is refreshed and fails again
  EXPECT_EQ(count, -1);
}

TEST_F(NicQueryTest, ThreadInMultithreadedComKeepsItsState) {
  std::thread([] {
    ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kMultithreaded), plat::kSOk);
    EXPECT_EQ(Query(0x10D).size(), 3u);
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kMultithreaded);
    plat::CoUninitialize();
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone);
  }).join();
  std::thread([] {
    EXPECT_EQ(Query(0x10D).size(), 3u);
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone);  // undone after use
  }).join();
}

}  // namespace
