// A fake machine for the network adapter tests: a sysfs tree in a temporary folder that
// the platform layer reads instead of /sys, and an emptied registry. Both are restored when
// the fake goes away.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing.h"

namespace zyk_test {

struct FakeLink {
  std::string name = {};
  std::uint32_t index = 0;      // 0: no "ifindex" file
  std::string address = {};     // "aa:bb:..."; "-" for no "address" file
  std::uint32_t type = 1;       // ARPHRD number
  std::string alias = {};       // the description when not empty
  std::string bus = {};         // device on this bus; empty for a link without a device
  bool virtual_device = false;  // the device lies under /devices/virtual/
};

class FakeMachine {
 public:
  FakeMachine() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyk-sysfs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "class/net");
    plat::testing::SetSysfsRoot(root_.c_str());
    plat::testing::RegistryClear();
  }
  ~FakeMachine() {
    plat::testing::SetSysfsRoot(nullptr);
    plat::testing::RegistryClear();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  FakeMachine& Add(const FakeLink& link) {
    const std::filesystem::path folder = root_ / "class/net" / link.name;
    std::filesystem::create_directories(folder);
    if (link.index != 0) Write(folder / "ifindex", std::to_string(link.index));
    if (link.address != "-") Write(folder / "address", link.address);
    Write(folder / "type", std::to_string(link.type));
    Write(folder / "ifalias", link.alias);
    if (link.virtual_device) {
      const auto device = root_ / "devices/virtual/net" / link.name;
      std::filesystem::create_directories(device);
      std::filesystem::create_directory_symlink(device, folder / "device");
    } else if (!link.bus.empty()) {
      const auto bus = root_ / "bus" / link.bus;
      const auto device = root_ / "devices" / link.bus / (link.name + "-dev");
      std::filesystem::create_directories(bus);
      std::filesystem::create_directories(device);
      std::filesystem::create_directory_symlink(bus, device / "subsystem");
      std::filesystem::create_directory_symlink(device, folder / "device");
    }
    return *this;
  }

  void Remove(const std::string& name) { std::filesystem::remove_all(root_ / "class/net" / name); }

  // Makes the link folder unreadable as a whole: the machine's link list then fails.
  void Break() { std::filesystem::remove_all(root_ / "class"); }

  const std::filesystem::path& root() const { return root_; }

 private:
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text << "\n";
  }

  std::filesystem::path root_;
};

}  // namespace zyk_test
