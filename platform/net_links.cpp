#include "platform/net_links.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <limits.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

namespace plat {
namespace {

constexpr const char* kDefaultSysfsRoot = "/sys";

std::mutex root_mutex;
std::string sysfs_root = kDefaultSysfsRoot;

bool ReadLine(const std::string& path, std::string* line) {
  std::ifstream file(path);
  if (!file) return false;
  std::getline(file, *line);
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r' || line->back() == ' ')) {
    line->pop_back();
  }
  return true;
}

std::uint32_t ReadNumber(const std::string& path) {
  std::string line;
  if (!ReadLine(path, &line)) return 0;
  return static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 0));
}

// "aa:bb:cc:..." as bytes; an empty text gives no bytes.
std::vector<std::uint8_t> ParseAddress(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream groups(text);
  std::string group;
  while (std::getline(groups, group, ':')) {
    if (group.empty()) break;
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(group.c_str(), nullptr, 16)));
  }
  return bytes;
}

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void ReadDetails(const std::string& folder, NetLink* link) {
  link->hardware_type = ReadNumber(folder + "/type");
  std::string alias;
  link->description = ReadLine(folder + "/ifalias", &alias) && !alias.empty() ? alias : link->name;
  const std::string device = Resolved(folder + "/device");
  link->physical = !device.empty() && device.find("/devices/virtual/") == std::string::npos;
  if (link->physical) {
    const std::string bus = BaseName(Resolved(folder + "/device/subsystem"));
    link->device_id = Upper(bus) + "\\" + Upper(BaseName(device));
  } else {
    link->device_id = "ROOT\\NET\\" + Upper(link->name);
  }
}

bool ReadKernelLinks(std::vector<NetLink>* links) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* packet = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    NetLink link;
    link.name = entry->ifa_name;
    link.index = static_cast<std::uint32_t>(packet->sll_ifindex);
    const std::size_t length = std::min<std::size_t>(packet->sll_halen, sizeof packet->sll_addr);
    link.address.assign(packet->sll_addr, packet->sll_addr + length);
    link.has_address = true;
    links->push_back(std::move(link));
  }
  ::freeifaddrs(list);
  return true;
}

bool ReadSysfsLinks(const std::string& net, std::vector<NetLink>* links) {
  DIR* folder = ::opendir(net.c_str());
  if (folder == nullptr) return false;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    NetLink link;
    link.name = name;
    link.index = ReadNumber(net + "/" + name + "/ifindex");
    std::string address;
    link.has_address = ReadLine(net + "/" + name + "/address", &address);
    link.address = ParseAddress(address);
    links->push_back(std::move(link));
  }
  ::closedir(folder);
  // Links without an index go last, as the kernel never reports them.
  std::sort(links->begin(), links->end(), [](const NetLink& a, const NetLink& b) {
    const std::uint32_t ia = a.index == 0 ? UINT32_MAX : a.index;
    const std::uint32_t ib = b.index == 0 ? UINT32_MAX : b.index;
    return ia != ib ? ia < ib : a.name < b.name;
  });
  return true;
}

}  // namespace

std::string SysfsRoot() {
  std::lock_guard<std::mutex> hold(root_mutex);
  return sysfs_root;
}

bool ReadNetLinks(std::vector<NetLink>* links) {
  links->clear();
  const std::string root = SysfsRoot();
  const std::string net = root + "/class/net";
  const bool read = root == kDefaultSysfsRoot ? ReadKernelLinks(links) : ReadSysfsLinks(net, links);
  if (!read) {
    links->clear();
    return false;
  }
  for (NetLink& link : *links) ReadDetails(net + "/" + link.name, &link);
  return true;
}

namespace testing {

void SetSysfsRoot(const char* root) {
  std::lock_guard<std::mutex> hold(root_mutex);
  sysfs_root = root == nullptr ? kDefaultSysfsRoot : root;
}

}  // namespace testing
}  // namespace plat
