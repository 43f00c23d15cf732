#include "services/host/host_id_collectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/winsock.h"
#include "tests/support/fake_machine.h"

namespace {

constexpr std::uint32_t kArphrdPpp = 512;
constexpr std::uint32_t kArphrdSlip = 256;
constexpr std::uint32_t kArphrdIeee1394 = 24;

using zyk_test::FakeLink;

TEST(StringListMergeUniqueTest, KeepsFirstPlacesAndAppendsNewTexts) {
  TextList target = {"B", "A"};
  StringListMergeUnique(&target, {"A", "C", "B", "C", "D"});
  EXPECT_EQ(target, (TextList{"B", "A", "C", "D"}));
}

TEST(IsPhysicalAdapterTest, CharacteristicsDecide) {
  zyk_test::FakeMachine machine;
  const std::string key = plat::kAdapterClassKey;
  struct Entry {
    const char* subkey;
    const char* id;  // null: no NetCfgInstanceId value
    std::uint32_t characteristics;
  };
  const Entry entries[] = {
      {"0000", nullptr, 0x4},     {"0001", "{phys}", 0x4},    {"0002", "{virt}", 0x1},
      {"0003", "{both}", 0x8001}, {"0004", "{high}", 0x8000}, {"0005", "{ui}", 0x84},
      {"0006", "{none}", 0x0},
  };
  for (const Entry& e : entries) {
    const std::string path = key + "\\" + e.subkey;
    plat::testing::RegistrySet(plat::RegHive::kLocalMachine, path, "Characteristics",
                               plat::RegDwordValue(e.characteristics));
    if (e.id != nullptr) {
      plat::testing::RegistrySet(plat::RegHive::kLocalMachine, path, "NetCfgInstanceId",
                                 plat::RegStringValue(e.id));
    }
  }
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine, key + "\\0007", "NetCfgInstanceId",
                             plat::RegStringValue("{nochar}"));
  struct Case {
    const char* name;
    bool physical;
  };
  for (const Case& c : {Case{"{phys}", true}, Case{"{virt}", false}, Case{"{both}", true},
                        Case{"{high}", false}, Case{"{ui}", true}, Case{"{none}", false},
                        Case{"{PHYS}", false}, Case{"{nochar}", false}, Case{"{absent}", false}}) {
    EXPECT_EQ(IsPhysicalAdapter(c.name), c.physical) << c.name;
  }
}

TEST(IsPhysicalAdapterTest, NoClassKeyEntriesMeansNotPhysical) {
  zyk_test::FakeMachine machine;  // no links: the built class key has no subkeys
  EXPECT_FALSE(IsPhysicalAdapter("eth0"));
}

// A machine whose adapters each show one filter of the three sources.
class EthernetHostIdsTest : public ::testing::Test {
 protected:
  static FakeLink Physical(const char* name, std::uint32_t index, const char* address,
                           std::uint32_t type = 1, const char* alias = "") {
    return {.name = name,
            .index = index,
            .address = address,
            .type = type,
            .alias = alias,
            .bus = "pci"};
  }

  zyk_test::FakeMachine machine_;
};

TEST_F(EthernetHostIdsTest, EachSourceAppliesItsFilters) {
  machine_.Add(Physical("eth0", 1, "02:00:00:00:00:01"))
      .Add({.name = "team0",
            .index = 2,
            .address = "02:00:00:00:00:02",
            .alias = "Microsoft Network Adapter Multiplexor Driver"})
      .Add(Physical("fw0", 3, "02:00:00:00:00:03:04:05", kArphrdIeee1394))
      .Add(Physical("ppp0", 4, "02:00:00:00:00:04", kArphrdPpp))
      .Add(Physical("sl0", 5, "02:00:00:00:00:05", kArphrdSlip))
      .Add(Physical("lb0", 6, "02:00:00:00:00:06", 1, "MS LoopBack Driver"))
      .Add(Physical("lb1", 7, "02:00:00:00:00:07", 1, "Microsoft Loopback Adapter"))
      .Add(Physical("lb2", 8, "02:00:00:00:00:08", 1, "MS TCP Loopback interface"))
      .Add(Physical("lb3", 9, "02:00:00:00:00:09", 1, "Teredo Tunneling Pseudo-Interface"))
      .Add(Physical("lb4", 10, "02:00:00:00:00:0a", 1, "ms loopback driver"))
      .Add({.name = "veth0", .index = 11, .address = "02:00:00:00:00:0b"});

  EXPECT_EQ(ListMacsFromAdapterInfo(), (TextList{"020000000001", "020000000002", "020000000008",
                                                 "020000000009", "02000000000A"}));
  EXPECT_EQ(
      ListMacsFromAdapterAddresses(),
      (TextList{"020000000001", "020000000002", "020000000004", "020000000005", "02000000000A"}));
  EXPECT_EQ(ListMacsFromWmi(),
            (TextList{"02000000000A", "020000000009", "020000000008", "020000000007",
                      "020000000006", "020000000005", "020000000004", "020000000001"}));
  // Each address once, where it first appeared: the first source, then the second's new
  // ones, then the third's.
  EXPECT_EQ(ListEthernetHostIds(), (TextList{"020000000001", "020000000002", "020000000008",
                                             "020000000009", "02000000000A", "020000000004",
                                             "020000000005", "020000000007", "020000000006"}));
}

TEST_F(EthernetHostIdsTest, AddressInAllSourcesAndOnTwoAdaptersIsListedOnce) {
  machine_.Add(Physical("eth0", 1, "0a:00:00:00:00:01"))
      .Add(Physical("eth1", 2, "0a:00:00:00:00:02"))
      .Add(Physical("eth2", 3, "0a:00:00:00:00:01"));
  EXPECT_EQ(ListMacsFromWmi(), (TextList{"0A0000000001", "0A0000000002", "0A0000000001"}));
  EXPECT_EQ(ListEthernetHostIds(), (TextList{"0A0000000001", "0A0000000002"}));
}

TEST_F(EthernetHostIdsTest, RegistryCharacteristicsOverrideTheDevice) {
  machine_.Add(Physical("eth0", 1, "02:00:00:00:00:01"));
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine,
                             std::string(plat::kAdapterClassKey) + "\\0000", "NetCfgInstanceId",
                             plat::RegStringValue("eth0"));
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine,
                             std::string(plat::kAdapterClassKey) + "\\0000", "Characteristics",
                             plat::RegDwordValue(0x8000));
  EXPECT_EQ(ListMacsFromAdapters(), TextList{});
  EXPECT_EQ(ListEthernetHostIds(), TextList{"020000000001"});  // WMI still counts it
}

TEST_F(EthernetHostIdsTest, MachineWithoutLinksGivesEmptyList) {
  machine_.Break();
  EXPECT_EQ(ListEthernetHostIds(), TextList{});
}

class IpAddressesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    plat::testing::PinHostName(nullptr);
    EXPECT_EQ(plat::WsaStartCount(), 0);  // every lookup stops the library again
  }
};

TEST_F(IpAddressesTest, HostNameResolvesToTheListedAddresses) {
  struct Case {
    const char* host;
    TextList ipv4;
    TextList ipv6;
  };
  const Case cases[] = {
      {"localhost", {}, {}},
      {"127.0.0.1", {}, {}},
      {"::1", {}, {}},
      {"192.0.2.7", {"192.0.2.7"}, {}},
      {"fe80::1%1", {}, {"fe80::1"}},
      {"2001:db8::5", {}, {"2001:db8::5"}},
      {"no-such-host.invalid", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    plat::testing::PinHostName(c.host);
    EXPECT_EQ(HostIdListIpv4Addresses(), c.ipv4);
    EXPECT_EQ(HostIdListIpv6Addresses(), c.ipv6);
  }
}

TEST_F(IpAddressesTest, ThisMachineNeverListsLoopback) {
  const std::regex ipv4(R"(\d{1,3}(\.\d{1,3}){3})");
  for (const std::string& address : HostIdListIpv4Addresses()) {
    EXPECT_TRUE(std::regex_match(address, ipv4)) << address;
    EXPECT_NE(address, "127.0.0.1");
  }
  for (const std::string& address : HostIdListIpv6Addresses()) {
    EXPECT_NE(address, "::1");
    EXPECT_EQ(address.find('%'), std::string::npos) << address;
    EXPECT_NE(address.find(':'), std::string::npos) << address;
  }
}

}  // namespace
