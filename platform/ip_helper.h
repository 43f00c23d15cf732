// Stand-ins for the IP Helper adapter lists over the machine's network links. Both fill a
// caller's buffer with a chain of records and answer as the Windows calls do: 0 success,
// 87 without a size slot, 111 (the needed size in *size) when the buffer is missing or too
// small, 232 when the machine has no adapter. Unicast, anycast, multicast and DNS-server
// address lists are never filled.
#pragma once

#include <cstdint>

#include "platform/winsock.h"  // address families

namespace plat {

// Adapter types as the IP Helper API numbers them.
inline constexpr std::uint32_t kIfTypeOther = 1;
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeLoopback = 24;
inline constexpr std::uint32_t kIfTypeSlip = 28;

inline constexpr std::uint32_t kMaxAdapterAddressLength = 8;

struct IpAdapterInfo {
  IpAdapterInfo* next;
  std::uint32_t combo_index;
  char adapter_name[260];  // NUL-terminated
  char description[132];   // NUL-terminated, cut at a character boundary
  std::uint32_t address_length;
  std::uint8_t address[kMaxAdapterAddressLength];
  std::uint32_t index;
  std::uint32_t type;
};

std::uint32_t GetAdaptersInfo(IpAdapterInfo* buffer, std::uint32_t* size);

// GetAdaptersAddresses flags this layer looks at.
inline constexpr std::uint32_t kGaaSkipFriendlyName = 0x20;

struct IpAdapterAddresses {
  std::uint32_t length;  // sizeof(IpAdapterAddresses)
  std::uint32_t if_index;
  IpAdapterAddresses* next;
  char* adapter_name;
  char16_t* description;
  char16_t* friendly_name;  // empty text with kGaaSkipFriendlyName
  std::uint8_t physical_address[kMaxAdapterAddressLength];
  std::uint32_t physical_address_length;
  std::uint32_t if_type;
};

// `family` is accepted as given: no address lists are built for any family.
std::uint32_t GetAdaptersAddresses(int family, std::uint32_t flags, IpAdapterAddresses* buffer,
                                   std::uint32_t* size);

}  // namespace plat
