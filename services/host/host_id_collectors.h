// Identifiers of the machine read from the operating system, as ordered lists of texts:
// the addresses of the physical network adapters (host-id type 3) and the host's IP
// addresses. The collectors keep no state and record no errors: whatever fails yields an
// empty list, or the part gathered before the failure. A list that cannot be allocated
// throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TextList = std::vector<std::string>;

// The adapter addresses of three sources merged without duplicates, each as twelve
// upper-case hexadecimal digits: the IP Helper adapter list, then the new ones of the
// extended adapter list, then the new ones of WMI.
TextList ListEthernetHostIds();
// The host's numeric IPv4 / IPv6 addresses, loopback left out, IPv6 without a zone.
TextList HostIdListIpv4Addresses();
TextList HostIdListIpv6Addresses();

// The pieces, for tests.
TextList ListMacsFromAdapterInfo();
TextList ListMacsFromAdapterAddresses();
TextList ListMacsFromWmi();
TextList ListMacsFromAdapters();
// Whether the adapter class registry key marks the adapter named `adapter_name` physical.
bool IsPhysicalAdapter(const char* adapter_name);
inline constexpr std::uint32_t kListIpv4 = 1;
inline constexpr std::uint32_t kListIpv6 = 2;
TextList ListIpAddresses(std::uint32_t flags);
// Appends each text of `source` that `target` does not hold yet, in order.
void StringListMergeUnique(TextList* target, const TextList& source);
