// The machine's network links as the adapter stand-ins see them: the link list of the kernel
// (getifaddrs, AF_PACKET) with the details of /sys/class/net. Under a test sysfs root the
// links are read from <root>/class/net alone, so a test describes a whole machine there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct NetLink {
  std::string name;                   // interface name, also the adapter name
  std::uint32_t index = 0;            // ifindex; 0 when unknown
  std::uint32_t hardware_type = 0;    // ARPHRD_* number from sysfs "type"
  std::vector<std::uint8_t> address;  // link-layer address, any length
  bool has_address = false;           // false when the link reports none at all
  std::string description;            // sysfs "ifalias" when set, else the name
  bool physical = false;              // has a `device` outside /devices/virtual/
  std::string device_id;  // "BUS\DEVICE" in upper case; "ROOT\NET\NAME" for virtual links
};

// The links in kernel order (by ifindex). False when the link list cannot be read at all;
// *links is then empty.
bool ReadNetLinks(std::vector<NetLink>* links);

// The sysfs root in use ("/sys" unless a test set another).
std::string SysfsRoot();

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Reads the network links from `root`/class/net instead of the kernel's list and /sys
// (null: the default, /sys). A link folder holds the sysfs files "ifindex", "address",
// "type" and "ifalias", and "device" as a link to a folder with a "subsystem" link.
void SetSysfsRoot(const char* root);

}  // namespace plat::testing
