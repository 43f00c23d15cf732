#include "platform/wmi.h"

#include <cstdio>

#include "platform/net_links.h"

namespace plat {

HResult WmiQueryNetworkAdapters(std::vector<WmiNetworkAdapter>* adapters) {
  adapters->clear();
  if (CurrentComApartment() == ComApartment::kNone) return kCoENotInitialized;
  std::vector<NetLink> links;
  if (!ReadNetLinks(&links)) return kWbemEFailed;
  for (const NetLink& link : links) {
    WmiNetworkAdapter adapter;
    if (link.index != 0) adapter.index = static_cast<std::int32_t>(link.index);
    if (link.has_address && !link.address.empty()) {
      std::string text;
      for (const std::uint8_t byte : link.address) {
        char group[4];
        std::snprintf(group, sizeof group, "%02X", byte);
        if (!text.empty()) text += ':';
        text += group;
      }
      adapter.mac_address = std::move(text);
    }
    adapter.pnp_device_id = link.device_id;
    adapter.physical_adapter = link.physical;
    adapters->push_back(std::move(adapter));
  }
  return kSOk;
}

}  // namespace plat
