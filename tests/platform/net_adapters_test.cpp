// The adapter stand-ins (IP Helper lists, WMI, COM) over a fake sysfs, and Winsock over the
// machine's own resolver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/ip_helper.h"
#include "platform/win_error.h"
#include "platform/winsock.h"
#include "platform/wmi.h"
#include "tests/support/fake_machine.h"

namespace {

constexpr std::uint32_t kArphrdPpp = 512;
constexpr std::uint32_t kArphrdSlip = 256;
constexpr std::uint32_t kArphrdLoopback = 772;
constexpr std::uint32_t kArphrdIeee1394 = 24;  // eight-byte addresses
constexpr std::uint32_t kArphrdNone = 0xFFFE;

class AdapterListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.Add({.name = "eth0", .index = 2, .address = "00:1a:2b:3c:4d:5e", .bus = "pci"})
        .Add({.name = "lo", .index = 1, .address = "00:00:00:00:00:00", .type = kArphrdLoopback})
        .Add({.name = "ppp0", .index = 3, .address = "", .type = kArphrdPpp})
        .Add({.name = "sl0", .index = 4, .address = "", .type = kArphrdSlip})
        .Add({.name = "fw0",
              .index = 5,
              .address = "01:02:03:04:05:06:07:08",
              .type = kArphrdIeee1394,
              .alias = "Firewire"})
        .Add({.name = "tun0", .index = 6, .address = "-", .type = kArphrdNone});
  }

  zyk_test::FakeMachine machine_;
};

TEST_F(AdapterListTest, AdapterInfoProbesThenFillsTheChainInIndexOrder) {
  std::uint32_t size = 0;
  ASSERT_EQ(plat::GetAdaptersInfo(nullptr, &size), win::kBufferOverflow);
  ASSERT_EQ(size, 6 * sizeof(plat::IpAdapterInfo));
  std::vector<plat::IpAdapterInfo> buffer(6);
  std::uint32_t small = size - 1;
  EXPECT_EQ(plat::GetAdaptersInfo(buffer.data(), &small), win::kBufferOverflow);
  EXPECT_EQ(small, size);
  ASSERT_EQ(plat::GetAdaptersInfo(buffer.data(), &size), win::kSuccess);
  EXPECT_EQ(plat::GetAdaptersInfo(buffer.data(), nullptr), win::kInvalidParameter);

  struct Expected {
    const char* name;
    std::uint32_t type;
    std::uint32_t address_length;
    const char* description;
  };
  const Expected expected[] = {
      {"lo", plat::kIfTypeLoopback, 6, "lo"},     {"eth0", plat::kIfTypeEthernet, 6, "eth0"},
      {"ppp0", plat::kIfTypePpp, 0, "ppp0"},      {"sl0", plat::kIfTypeSlip, 0, "sl0"},
      {"fw0", plat::kIfTypeOther, 8, "Firewire"}, {"tun0", plat::kIfTypeOther, 0, "tun0"}};
  const plat::IpAdapterInfo* adapter = buffer.data();
  for (const Expected& e : expected) {
    ASSERT_NE(adapter, nullptr) << e.name;
    EXPECT_STREQ(adapter->adapter_name, e.name);
    EXPECT_EQ(adapter->type, e.type) << e.name;
    EXPECT_EQ(adapter->address_length, e.address_length) << e.name;
    EXPECT_STREQ(adapter->description, e.description);
    adapter = adapter->next;
  }
  EXPECT_EQ(adapter, nullptr);
  EXPECT_EQ(buffer[1].index, 2u);
  EXPECT_EQ(std::memcmp(buffer[1].address, "\x00\x1a\x2b\x3c\x4d\x5e", 6), 0);
}

TEST_F(AdapterListTest, AdapterAddressesCarryWideDescriptionsAndSkipTheFriendlyName) {
  machine_.Add(
      {.name = "eth1", .index = 7, .address = "02:00:00:00:00:07", .alias = "Caf\xC3\xA9"});
  std::uint32_t size = 0;
  ASSERT_EQ(plat::GetAdaptersAddresses(plat::kAfUnspec, 0x2F, nullptr, &size),
            win::kBufferOverflow);
  std::vector<std::uint64_t> storage(size / 8 + 1);
  auto* buffer = reinterpret_cast<plat::IpAdapterAddresses*>(storage.data());
  ASSERT_EQ(plat::GetAdaptersAddresses(plat::kAfUnspec, 0x2F, buffer, &size), win::kSuccess);
  const plat::IpAdapterAddresses* last = buffer;
  while (last->next != nullptr) last = last->next;
  EXPECT_STREQ(last->adapter_name, "eth1");
  EXPECT_EQ(std::u16string(last->description), u"Caf\u00E9");
  EXPECT_EQ(std::u16string(last->friendly_name), u"");
  EXPECT_EQ(last->physical_address_length, 6u);
  EXPECT_EQ(last->length, sizeof(plat::IpAdapterAddresses));

  ASSERT_EQ(plat::GetAdaptersAddresses(plat::kAfUnspec, 0, nullptr, &size), win::kBufferOverflow);
  storage.assign(size / 8 + 1, 0);
  buffer = reinterpret_cast<plat::IpAdapterAddresses*>(storage.data());
  ASSERT_EQ(plat::GetAdaptersAddresses(plat::kAfUnspec, 0, buffer, &size), win::kSuccess);
  EXPECT_EQ(std::u16string(buffer->friendly_name), u"lo");
}

TEST(AdapterListEmptyTest, NoLinksIsNoData) {
  zyk_test::FakeMachine machine;
  std::uint32_t size = 0;
  EXPECT_EQ(plat::GetAdaptersInfo(nullptr, &size), win::kNoData);
  EXPECT_EQ(plat::GetAdaptersAddresses(plat::kAfUnspec, 0, nullptr, &size), win::kNoData);
}

TEST_F(AdapterListTest, WmiReportsTheLinksOnceComIsInitialised) {
  std::vector<plat::WmiNetworkAdapter> adapters;
  EXPECT_EQ(plat::WmiQueryNetworkAdapters(&adapters), plat::kCoENotInitialized);
  ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kApartmentThreaded), plat::kSOk);
  ASSERT_EQ(plat::WmiQueryNetworkAdapters(&adapters), plat::kSOk);
  plat::CoUninitialize();
  ASSERT_EQ(adapters.size(), 6u);
  EXPECT_EQ(adapters[1].index, 2);
  EXPECT_EQ(adapters[1].mac_address, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(adapters[1].pnp_device_id, "PCI\\ETH0-DEV");
  EXPECT_EQ(adapters[1].physical_adapter, true);
  EXPECT_EQ(adapters[0].pnp_device_id, "ROOT\\NET\\LO");
  EXPECT_EQ(adapters[0].physical_adapter, false);
  EXPECT_EQ(adapters[2].mac_address, std::nullopt);  // an empty address
  EXPECT_EQ(adapters[4].mac_address, "01:02:03:04:05:06:07:08");
  EXPECT_EQ(adapters[5].mac_address, std::nullopt);  // no address at all

  machine_.Break();
  ASSERT_EQ(plat::CoInitializeEx(plat::ComApartment::kApartmentThreaded), plat::kSOk);
  EXPECT_EQ(plat::WmiQueryNetworkAdapters(&adapters), plat::kWbemEFailed);
  plat::CoUninitialize();
}

TEST(ComTest, ApartmentCountsAndModelChanges) {
  std::thread([] {
    EXPECT_EQ(plat::CoInitializeSecurity(), plat::kCoENotInitialized);
    EXPECT_EQ(plat::CoInitializeEx(plat::ComApartment::kMultithreaded), plat::kSOk);
    EXPECT_EQ(plat::CoInitializeEx(plat::ComApartment::kMultithreaded), plat::kSFalse);
    EXPECT_EQ(plat::CoInitializeEx(plat::ComApartment::kApartmentThreaded), plat::kRpcEChangedMode);
    const plat::HResult first = plat::CoInitializeSecurity();
    EXPECT_TRUE(first == plat::kSOk || first == plat::kRpcETooLate);
    EXPECT_EQ(plat::CoInitializeSecurity(), plat::kRpcETooLate);
    plat::CoUninitialize();
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kMultithreaded);
    plat::CoUninitialize();
    EXPECT_EQ(plat::CurrentComApartment(), plat::ComApartment::kNone);
  }).join();
}

class WinsockTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::testing::PinHostName(nullptr); }
};

TEST_F(WinsockTest, CallsNeedAStartedLibrary) {
  ASSERT_EQ(plat::WsaStartCount(), 0);
  char name[64];
  EXPECT_EQ(plat::GetHostName(name, sizeof name), plat::kSocketError);
  EXPECT_EQ(plat::WsaGetLastError(), plat::kWsaNotInitialised);
  EXPECT_EQ(plat::WsaCleanup(), plat::kSocketError);
  EXPECT_EQ(plat::WsaStartup(0x0101), plat::kWsaVersionNotSupported);
  ASSERT_EQ(plat::WsaStartup(0x0202), 0);
  plat::testing::PinHostName("host-name");
  EXPECT_EQ(plat::GetHostName(name, 5), plat::kSocketError);
  EXPECT_EQ(plat::WsaGetLastError(), plat::kWsaEFault);
  ASSERT_EQ(plat::GetHostName(name, sizeof name), 0);
  EXPECT_STREQ(name, "host-name");
  EXPECT_EQ(plat::WsaCleanup(), 0);
  EXPECT_EQ(plat::WsaStartCount(), 0);
}

TEST_F(WinsockTest, NumericNamesUseWindowsFamiliesAndZoneNumbers) {
  ASSERT_EQ(plat::WsaStartup(0x0202), 0);
  plat::AddrInfo hints{};
  hints.flags = plat::kAiPassive;
  hints.socktype = plat::kSockStream;
  struct Case {
    const char* node;
    int family;
    const char* text;
  };
  for (const Case& c : {Case{"192.0.2.7", plat::kAfInet, "192.0.2.7"},
                        Case{"fe80::1%1", plat::kAfInet6, "fe80::1%1"},
                        Case{"2001:db8::5", plat::kAfInet6, "2001:db8::5"}}) {
    SCOPED_TRACE(c.node);
    plat::AddrInfo* list = nullptr;
    ASSERT_EQ(plat::GetAddrInfo(c.node, nullptr, &hints, &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->family, c.family);
    char host[255];
    ASSERT_EQ(plat::GetNameInfo(list->addr, list->addrlen, host, sizeof host, nullptr, 0,
                                plat::kNiNumericHost),
              0);
    EXPECT_STREQ(host, c.text);
    plat::FreeAddrInfo(list);
  }
  EXPECT_EQ(plat::WsaCleanup(), 0);
}

}  // namespace
