// The machine's network adapters through WMI, filtered by adapter class: a process-wide
// cache of the Win32_NetworkAdapter records, refreshed on request, and queries that return
// the valid, non-zero six-byte addresses of the matching adapters. Thread-safe; the cache
// lives until the process exits.
#pragma once

#include <cstdint>

namespace plat {
struct WmiNetworkAdapter;
}

// Adapter class bits: the class of an entry and the filter of a query.
inline constexpr std::uint32_t kNicPhysical = 0x1;
inline constexpr std::uint32_t kNicNotPhysical = 0x2;
inline constexpr std::uint32_t kNicOnListedBus = 0x4;
inline constexpr std::uint32_t kNicNotOnListedBus = 0x8;
inline constexpr std::uint32_t kNicRefresh = 0x100;  // query only

struct NicEntry {
  char* index_text;         // signed decimal, 17-byte block
  std::uint8_t* address;    // six bytes
  std::uint32_t nic_class;  // 0x2, 0x5 or 0x9
};

// A new array of the matching adapters in *out, terminated by a null entry and owned by the
// caller until NicArrayFree; returns the number of entries. -1 when a needed refresh failed
// or memory ran out; *out is then not written.
std::int32_t GetNetworkAdapters(NicEntry*** out, std::uint32_t flags);
// Frees the array and its entries and nulls *array; returns 0, also for no array.
int NicArrayFree(NicEntry*** array);

// The pieces of a query, for tests.
inline constexpr std::uint32_t kNicTextCapacity = 260;

struct NicRecord {
  std::int32_t index;
  std::uint32_t physical;
  std::uint32_t on_listed_bus;
  char mac_text[kNicTextCapacity];
  char pnp_id[kNicTextCapacity];
};

void NicRecordFromAdapter(const plat::WmiNetworkAdapter& adapter, NicRecord* record);
bool NicFilterMatches(std::uint32_t flags, bool not_physical, bool on_listed_bus);
// True for exactly six ":"-separated hexadecimal groups of at most 255 each.
bool ParseMacText(const char* text, std::uint8_t address[6]);
