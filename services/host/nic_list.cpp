#include "services/host/nic_list.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/wmi.h"
#include "services/core/hex_digits.h"
#include "services/core/memory.h"

namespace {

constexpr std::uint32_t kInitialCapacity = 8;
constexpr std::uint32_t kIndexTextSize = 17;
constexpr std::uint32_t kAddressSize = 6;

// Prefixes of the device identifiers on a listed bus; the first two also mark a physical
// adapter on systems without the "PhysicalAdapter" property.
constexpr std::string_view kPhysicalPrefixes[] = {"PCI\\", "B06BDRV\\"};
constexpr std::string_view kListedBusPrefixes[] = {"PCI\\",   "B06BDRV\\", "EBDRV\\",
                                                   "VMBUS\\", "XENVIF\\",  "XEN\\VIF\\"};

// The records live on the process heap, not the tracked one: they outlast every session
// and must not be charged to whichever session refreshed them.
struct NicCache {
  std::mutex lock;
  std::vector<NicRecord> records;
};

NicCache& Cache() {
  static NicCache cache;  // built once, thread-safely; released at process exit
  return cache;
}

template <std::size_t N>
bool HasPrefix(const char* text, const std::string_view (&prefixes)[N]) {
  const std::string_view view(text);
  for (const std::string_view prefix : prefixes) {
    if (view.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

void CopyProperty(const std::optional<std::string>& value, char* field) {
  if (value && value->size() < kNicTextCapacity) {
    std::memcpy(field, value->c_str(), value->size() + 1);
  } else {
    field[0] = '\0';
  }
}

bool MacIsAllZero(const std::uint8_t* address) {
  for (std::uint32_t i = 0; i < kAddressSize; ++i) {
    if (address[i] != 0) return false;
  }
  return true;
}

std::uint32_t NicClassOf(const NicRecord& record) {
  if (record.physical == 0) return kNicNotPhysical;
  return kNicPhysical | (record.on_listed_bus != 0 ? kNicOnListedBus : kNicNotOnListedBus);
}

class ComScope {
 public:
  ComScope() : result_(plat::CoInitializeEx(plat::ComApartment::kApartmentThreaded)) {}
  ~ComScope() {
    if (plat::Succeeded(result_)) plat::CoUninitialize();  // never after a changed mode
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool usable() const { return plat::Succeeded(result_) || result_ == plat::kRpcEChangedMode; }

 private:
  plat::HResult result_;
};

// Replaces the records with a fresh WMI enumeration; 0, or -1 with the cache left empty.
int NicCacheRefresh(NicCache& cache) {
  cache.records.clear();
  cache.records.shrink_to_fit();
  cache.records.reserve(kInitialCapacity);
  const ComScope com;
  if (!com.usable()) return -1;
  const plat::HResult security = plat::CoInitializeSecurity();
  if (!plat::Succeeded(security) && security != plat::kRpcETooLate) return -1;
  std::vector<plat::WmiNetworkAdapter> adapters;
  if (!plat::Succeeded(plat::WmiQueryNetworkAdapters(&adapters))) return -1;
  for (const plat::WmiNetworkAdapter& adapter : adapters) {
    if (cache.records.size() == cache.records.capacity()) {
      cache.records.reserve(cache.records.capacity() * 2);
    }
    NicRecord record{};
    NicRecordFromAdapter(adapter, &record);
    cache.records.push_back(record);
  }
  return 0;
}

struct NicNode {
  NicEntry* entry;
  NicNode* next;
};

void FreeEntry(NicEntry* entry) {
  MemFree(entry->index_text);
  MemFree(entry->address);
  MemFree(entry);
}

void FreeNodes(NicNode* list, bool with_entries) {
  while (list != nullptr) {
    NicNode* next = list->next;
    if (with_entries) FreeEntry(list->entry);
    MemFree(list);
    list = next;
  }
}

bool NicListPrepend(NicNode** list, const NicRecord& record, const std::uint8_t* address) {
  auto* entry = static_cast<NicEntry*>(MemAllocZero(sizeof(NicEntry), nullptr));
  if (entry == nullptr) return false;
  entry->index_text = static_cast<char*>(MemAllocZero(kIndexTextSize, nullptr));
  entry->address = static_cast<std::uint8_t*>(MemAllocZero(kAddressSize, nullptr));
  auto* node = static_cast<NicNode*>(MemAllocZero(sizeof(NicNode), nullptr));
  if (entry->index_text == nullptr || entry->address == nullptr || node == nullptr) {
    FreeEntry(entry);
    MemFree(node);
    return false;
  }
  std::snprintf(entry->index_text, kIndexTextSize, "%d", record.index);
  MemCopy(entry->address, address, kAddressSize);
  entry->nic_class = NicClassOf(record);
  *node = {entry, *list};
  *list = node;
  return true;
}

NicEntry** NicListToArray(NicNode* list, std::uint32_t count) {
  auto* array = static_cast<NicEntry**>(MemAllocZero((count + 1) * sizeof(NicEntry*), nullptr));
  if (array == nullptr) return nullptr;
  std::uint32_t i = 0;
  for (const NicNode* node = list; node != nullptr; node = node->next) array[i++] = node->entry;
  return array;
}

}  // namespace

void NicRecordFromAdapter(const plat::WmiNetworkAdapter& adapter, NicRecord* record) {
  CopyProperty(adapter.mac_address, record->mac_text);
  CopyProperty(adapter.pnp_device_id, record->pnp_id);
  if (adapter.physical_adapter) {
    record->physical = *adapter.physical_adapter ? 1 : 0;
  } else {
    record->physical = HasPrefix(record->pnp_id, kPhysicalPrefixes) ? 1 : 0;
  }
  record->on_listed_bus = HasPrefix(record->pnp_id, kListedBusPrefixes) ? 1 : 0;
  record->index = adapter.index.value_or(-1);
}

bool NicFilterMatches(std::uint32_t flags, bool not_physical, bool on_listed_bus) {
  constexpr std::uint32_t kClassBits =
      kNicPhysical | kNicNotPhysical | kNicOnListedBus | kNicNotOnListedBus;
  if ((flags & kClassBits) == 0) return true;
  if ((flags & kNicNotPhysical) != 0 && not_physical) return true;
  if ((flags & kNicPhysical) == 0 || not_physical) return false;
  if ((flags & (kNicOnListedBus | kNicNotOnListedBus)) == 0) return true;
  if ((flags & kNicNotOnListedBus) != 0 && !on_listed_bus) return true;
  return (flags & kNicOnListedBus) != 0 && on_listed_bus;
}

bool ParseMacText(const char* text, std::uint8_t address[6]) {
  std::uint32_t groups = 0;
  const char* p = text;
  bool ended = false;
  while (groups < kAddressSize) {
    std::uint32_t value = 0;
    const char* start = p;
    while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) {
      if (value <= 0xFF) value = value * 16 + HexDigitValue(*p);
      ++p;
    }
    if (p == start || value > 0xFF || (*p != ':' && *p != '\0')) break;
    address[groups++] = static_cast<std::uint8_t>(value);
    if (*p == '\0') {
      ended = true;
      break;
    }
    ++p;
  }
  return groups == kAddressSize && ended;
}

std::int32_t GetNetworkAdapters(NicEntry*** out, std::uint32_t flags) {
  if (out == nullptr) return -1;
  NicCache& cache = Cache();
  NicNode* list = nullptr;
  std::uint32_t count = 0;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    try {
      if ((flags & kNicRefresh) != 0 || cache.records.empty()) {
        if (NicCacheRefresh(cache) != 0) return -1;
      }
    } catch (const std::bad_alloc&) {
      cache.records.clear();
      return -1;
    }
    for (const NicRecord& record : cache.records) {
      if (!NicFilterMatches(flags, record.physical == 0, record.on_listed_bus != 0)) continue;
      std::uint8_t address[kAddressSize];
      if (!ParseMacText(record.mac_text, address) || MacIsAllZero(address)) continue;
      if (!NicListPrepend(&list, record, address)) {
        FreeNodes(list, true);
        return -1;
      }
      ++count;
    }
  }
  NicEntry** array = NicListToArray(list, count);
  FreeNodes(list, array == nullptr);
  if (array == nullptr) return -1;
  *out = array;
  return static_cast<std::int32_t>(count);
}

int NicArrayFree(NicEntry*** array) {
  if (array == nullptr || *array == nullptr) return 0;
  for (NicEntry** entry = *array; *entry != nullptr; ++entry) FreeEntry(*entry);
  MemFree(*array);
  *array = nullptr;
  return 0;
}
