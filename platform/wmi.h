// The WMI query of the class Win32_NetworkAdapter as a reader of the machine's network
// links: one object per link, with the properties the callers read. A property the machine
// does not report is absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"

namespace plat {

struct WmiNetworkAdapter {
  std::optional<std::int32_t> index;         // "Index": the interface index
  std::optional<std::string> mac_address;    // "MACAddress": "AA:BB:CC:DD:EE:FF"
  std::optional<std::string> pnp_device_id;  // "PNPDeviceID": "PCI\0000:00:1F.6"
  std::optional<bool> physical_adapter;      // "PhysicalAdapter"
};

// S_OK with the objects in enumeration order; CO_E_NOTINITIALIZED on a thread without COM;
// WBEM_E_FAILED when the link list cannot be read.
HResult WmiQueryNetworkAdapters(std::vector<WmiNetworkAdapter>* adapters);

}  // namespace plat
