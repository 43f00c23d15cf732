#include "platform/ip_helper.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/net_links.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace plat {
namespace {

constexpr std::uint32_t kArphrdEther = 1;
constexpr std::uint32_t kArphrdSlip = 256;
constexpr std::uint32_t kArphrdCslip6 = 259;
constexpr std::uint32_t kArphrdPpp = 512;
constexpr std::uint32_t kArphrdLoopback = 772;

std::uint32_t AdapterType(std::uint32_t hardware_type) {
  if (hardware_type == kArphrdEther) return kIfTypeEthernet;
  if (hardware_type == kArphrdPpp) return kIfTypePpp;
  if (hardware_type >= kArphrdSlip && hardware_type <= kArphrdCslip6) return kIfTypeSlip;
  if (hardware_type == kArphrdLoopback) return kIfTypeLoopback;
  return kIfTypeOther;
}

// Copies at most capacity - 1 bytes, never splitting a UTF-8 sequence.
void CopyText(char* destination, std::size_t capacity, const std::string& text) {
  std::size_t length = std::min(text.size(), capacity - 1);
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(destination, text.data(), length);
  destination[length] = '\0';
}

std::uint32_t CopyAddress(const NetLink& link, std::uint8_t* destination) {
  const std::size_t length = std::min<std::size_t>(link.address.size(), kMaxAdapterAddressLength);
  std::copy_n(link.address.begin(), length, destination);
  return static_cast<std::uint32_t>(length);
}

// The links, or a Windows number: 232 for none.
std::uint32_t Links(std::vector<NetLink>* links) {
  if (!ReadNetLinks(links) || links->empty()) return win::kNoData;
  return win::kSuccess;
}

std::size_t AlignUp(std::size_t offset, std::size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

std::u16string Wide(const std::string& text) {
  std::u16string wide;
  if (Utf8ToUtf16(text, &wide) != 0) wide.clear();
  return wide;
}

}  // namespace

std::uint32_t GetAdaptersInfo(IpAdapterInfo* buffer, std::uint32_t* size) {
  if (size == nullptr) return win::kInvalidParameter;
  std::vector<NetLink> links;
  if (const std::uint32_t result = Links(&links); result != win::kSuccess) return result;
  const std::size_t needed = links.size() * sizeof(IpAdapterInfo);
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<std::uint32_t>(needed);
    return win::kBufferOverflow;
  }
  std::memset(buffer, 0, needed);
  for (std::size_t i = 0; i < links.size(); ++i) {
    IpAdapterInfo& info = buffer[i];
    info.next = i + 1 < links.size() ? &buffer[i + 1] : nullptr;
    info.combo_index = links[i].index;
    CopyText(info.adapter_name, sizeof info.adapter_name, links[i].name);
    CopyText(info.description, sizeof info.description, links[i].description);
    info.address_length = CopyAddress(links[i], info.address);
    info.index = links[i].index;
    info.type = AdapterType(links[i].hardware_type);
  }
  return win::kSuccess;
}

std::uint32_t GetAdaptersAddresses(int /*family*/, std::uint32_t flags, IpAdapterAddresses* buffer,
                                   std::uint32_t* size) {
  if (size == nullptr) return win::kInvalidParameter;
  std::vector<NetLink> links;
  if (const std::uint32_t result = Links(&links); result != win::kSuccess) return result;

  // Records first, then each adapter's texts: name, description, friendly name.
  struct Texts {
    std::u16string description;
    std::u16string friendly;
  };
  std::vector<Texts> texts;
  std::size_t needed = links.size() * sizeof(IpAdapterAddresses);
  for (const NetLink& link : links) {
    Texts t{Wide(link.description),
            (flags & kGaaSkipFriendlyName) != 0 ? std::u16string() : Wide(link.name)};
    needed += link.name.size() + 1;
    needed = AlignUp(needed, alignof(char16_t));
    needed += (t.description.size() + 1 + t.friendly.size() + 1) * sizeof(char16_t);
    texts.push_back(std::move(t));
  }
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<std::uint32_t>(needed);
    return win::kBufferOverflow;
  }
  std::memset(buffer, 0, needed);
  auto* base = reinterpret_cast<std::uint8_t*>(buffer);
  std::size_t offset = links.size() * sizeof(IpAdapterAddresses);
  const auto place_wide = [&](const std::u16string& text) {
    auto* destination = reinterpret_cast<char16_t*>(base + offset);
    std::copy(text.begin(), text.end(), destination);
    offset += (text.size() + 1) * sizeof(char16_t);
    return destination;
  };
  for (std::size_t i = 0; i < links.size(); ++i) {
    IpAdapterAddresses& record = buffer[i];
    record.length = sizeof(IpAdapterAddresses);
    record.if_index = links[i].index;
    record.next = i + 1 < links.size() ? &buffer[i + 1] : nullptr;
    record.adapter_name = reinterpret_cast<char*>(base + offset);
    std::memcpy(record.adapter_name, links[i].name.c_str(), links[i].name.size() + 1);
    offset = AlignUp(offset + links[i].name.size() + 1, alignof(char16_t));
    record.description = place_wide(texts[i].description);
    record.friendly_name = place_wide(texts[i].friendly);
    record.physical_address_length = CopyAddress(links[i], record.physical_address);
    record.if_type = AdapterType(links[i].hardware_type);
  }
  return win::kSuccess;
}

}  // namespace plat
