#include "services/host/host_id_collectors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/ip_helper.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "platform/winsock.h"
#include "services/core/memory.h"
#include "services/host/nic_list.h"

namespace {

constexpr std::string_view kMultiplexorDriver = "Microsoft Network Adapter Multiplexor Driver";
constexpr std::u16string_view kMultiplexorDriverWide =
    u"Microsoft Network Adapter Multiplexor Driver";
constexpr std::string_view kInfoLoopbacks[] = {"MS LoopBack Driver", "Microsoft Loopback Adapter"};
constexpr std::u16string_view kAddressesLoopbacks[] = {
    u"MS LoopBack Driver", u"Microsoft Loopback Adapter", u"MS TCP Loopback interface",
    u"Teredo Tunneling Pseudo-Interface", u"Loopback Pseudo-Interface"};

constexpr std::uint32_t kAddressFlags = 0x2F;  // no address lists, no friendly name
constexpr std::uint32_t kWmiFlags =
    kNicRefresh | kNicPhysical | kNicOnListedBus | kNicNotOnListedBus;

constexpr std::uint32_t kPhysicalBit = 0x4;
constexpr std::uint32_t kVirtualBit = 0x1;
constexpr std::uint32_t kPhysicalWithVirtualBit = 0x8000;

std::string MacText(const std::uint8_t* address) {
  char text[13];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", address[0], address[1], address[2],
                address[3], address[4], address[5]);
  return text;
}

template <typename Text, std::size_t N>
bool IsOneOf(Text text, const Text (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

struct TrackedBlock {
  void operator()(void* block) const { MemFree(block); }
};
template <typename T>
using BlockPtr = std::unique_ptr<T, TrackedBlock>;

// Size probe, then a zeroed buffer of that size filled by a second call.
template <typename Record, typename Call>
BlockPtr<Record> FetchAdapterList(Call call) {
  std::uint32_t size = 0;
  if (call(nullptr, &size) != win::kBufferOverflow || size == 0) return nullptr;
  BlockPtr<Record> buffer(static_cast<Record*>(MemAllocZero(size, nullptr)));
  if (buffer == nullptr || call(buffer.get(), &size) != win::kSuccess) return nullptr;
  return buffer;
}

struct KeyCloser {
  void operator()(plat::RegKeyObject* key) const { plat::RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<plat::RegKeyObject, KeyCloser>;

KeyPtr OpenKey(plat::RegKey parent, const char* name) {
  plat::RegKey key = nullptr;
  const std::uint32_t result = parent == nullptr
                                   ? plat::RegOpenKey(plat::RegHive::kLocalMachine, name, &key)
                                   : plat::RegOpenSubKey(parent, name, &key);
  return KeyPtr(result == win::kSuccess ? key : nullptr);
}

// The subkey of the class key whose "NetCfgInstanceId" is `adapter_name`, or none.
KeyPtr FindAdapterKey(plat::RegKey class_key, const char* adapter_name) {
  std::uint32_t count = 0;
  std::uint32_t longest = 0;
  if (plat::RegQueryInfoKey(class_key, &count, &longest, nullptr) != win::kSuccess || count == 0) {
    return nullptr;
  }
  std::vector<char> name(longest + 1);
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t length = longest + 1;
    if (plat::RegEnumKey(class_key, index, name.data(), &length) != win::kSuccess) return nullptr;
    KeyPtr subkey = OpenKey(class_key, name.data());
    if (subkey == nullptr) return nullptr;
    std::uint32_t size = 0;
    const std::uint32_t probe =
        plat::RegQueryValueNarrow(subkey.get(), "NetCfgInstanceId", nullptr, nullptr, &size);
    if (probe == win::kFileNotFound) continue;
    if (probe != win::kSuccess) return nullptr;
    std::vector<std::uint8_t> id(size + 1, 0);
    if (plat::RegQueryValueNarrow(subkey.get(), "NetCfgInstanceId", nullptr, id.data(), &size) !=
        win::kSuccess) {
      return nullptr;
    }
    if (std::strcmp(reinterpret_cast<const char*>(id.data()), adapter_name) == 0) return subkey;
  }
  return nullptr;
}

// Stops the socket library on every way out of an IP lookup.
class WinsockSession {
 public:
  WinsockSession() : started_(plat::WsaStartup(0x0202) == 0) {}
  ~WinsockSession() {
    if (started_) plat::WsaCleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool started() const { return started_; }

 private:
  bool started_;
};

struct AddrInfoFree {
  void operator()(plat::AddrInfo* list) const { plat::FreeAddrInfo(list); }
};

}  // namespace

void StringListMergeUnique(TextList* target, const TextList& source) {
  for (const std::string& text : source) {
    if (std::find(target->begin(), target->end(), text) == target->end()) target->push_back(text);
  }
}

bool IsPhysicalAdapter(const char* adapter_name) {
  const KeyPtr class_key = OpenKey(nullptr, plat::kAdapterClassKey);
  if (class_key == nullptr) return false;
  const KeyPtr adapter_key = FindAdapterKey(class_key.get(), adapter_name);
  if (adapter_key == nullptr) return false;
  std::uint8_t bytes[4] = {};
  std::uint32_t size = sizeof bytes;
  if (plat::RegQueryValue(adapter_key.get(), "Characteristics", nullptr, bytes, &size) !=
      win::kSuccess) {
    return false;
  }
  const std::uint32_t characteristics =
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return (characteristics & kPhysicalBit) != 0 ||
         ((characteristics & kPhysicalWithVirtualBit) != 0 && (characteristics & kVirtualBit) != 0);
}

TextList ListMacsFromAdapterInfo() {
  TextList macs;
  const auto buffer = FetchAdapterList<plat::IpAdapterInfo>(
      [](plat::IpAdapterInfo* b, std::uint32_t* s) { return plat::GetAdaptersInfo(b, s); });
  for (const plat::IpAdapterInfo* adapter = buffer.get(); adapter != nullptr;
       adapter = adapter->next) {
    if (adapter->address_length != 6) continue;
    if (adapter->type == plat::kIfTypePpp || adapter->type == plat::kIfTypeSlip) continue;
    const std::string_view description(adapter->description);
    if (IsOneOf(description, kInfoLoopbacks)) continue;
    if (description != kMultiplexorDriver && !IsPhysicalAdapter(adapter->adapter_name)) continue;
    macs.push_back(MacText(adapter->address));
  }
  return macs;
}

TextList ListMacsFromAdapterAddresses() {
  TextList macs;
  const auto buffer =
      FetchAdapterList<plat::IpAdapterAddresses>([](plat::IpAdapterAddresses* b, std::uint32_t* s) {
        return plat::GetAdaptersAddresses(plat::kAfUnspec, kAddressFlags, b, s);
      });
  for (const plat::IpAdapterAddresses* adapter = buffer.get(); adapter != nullptr;
       adapter = adapter->next) {
    if (adapter->physical_address_length != 6) continue;
    const std::u16string_view description(adapter->description);
    if (IsOneOf(description, kAddressesLoopbacks)) continue;
    if (description != kMultiplexorDriverWide && !IsPhysicalAdapter(adapter->adapter_name)) {
      continue;
    }
    macs.push_back(MacText(adapter->physical_address));
  }
  return macs;
}

TextList ListMacsFromWmi() {
  TextList macs;
  NicEntry** entries = nullptr;
  if (GetNetworkAdapters(&entries, kWmiFlags) < 0) return macs;
  try {
    for (NicEntry** entry = entries; *entry != nullptr; ++entry) {
      macs.push_back(MacText((*entry)->address));
    }
  } catch (...) {
    NicArrayFree(&entries);
    throw;
  }
  NicArrayFree(&entries);
  return macs;
}

TextList ListMacsFromAdapters() {
  TextList macs = ListMacsFromAdapterInfo();
  StringListMergeUnique(&macs, ListMacsFromAdapterAddresses());
  return macs;
}

TextList ListEthernetHostIds() {
  TextList macs;
  StringListMergeUnique(&macs, ListMacsFromAdapters());
  StringListMergeUnique(&macs, ListMacsFromWmi());
  return macs;
}

TextList ListIpAddresses(std::uint32_t flags) {
  TextList addresses;
  const WinsockSession winsock;
  if (!winsock.started()) return addresses;
  char host_name[254];
  if (plat::GetHostName(host_name, sizeof host_name) != 0) return addresses;
  plat::AddrInfo hints{};
  hints.flags = plat::kAiPassive;
  hints.family = plat::kAfUnspec;
  hints.socktype = plat::kSockStream;
  plat::AddrInfo* raw = nullptr;
  if (plat::GetAddrInfo(host_name, nullptr, &hints, &raw) != 0) return addresses;
  const std::unique_ptr<plat::AddrInfo, AddrInfoFree> results(raw);
  for (const plat::AddrInfo* entry = results.get(); entry != nullptr; entry = entry->next) {
    char host[255];
    if (plat::GetNameInfo(entry->addr, entry->addrlen, host, sizeof host, nullptr, 0,
                          plat::kNiNumericHost) != 0) {
      break;
    }
    std::string text = host;
    if (text == "127.0.0.1" || text == "::1") continue;
    if ((flags & kListIpv4) != 0 && entry->family == plat::kAfInet) {
      addresses.push_back(std::move(text));
    } else if ((flags & kListIpv6) != 0 && entry->family == plat::kAfInet6) {
      text.erase(std::min(text.find('%'), text.size()));
      addresses.push_back(std::move(text));
    }
  }
  return addresses;
}

TextList HostIdListIpv4Addresses() {
  return ListIpAddresses(kListIpv4);
}
TextList HostIdListIpv6Addresses() {
  return ListIpAddresses(kListIpv6);
}
