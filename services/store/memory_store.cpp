#include "services/store/memory_store.h"

#include "platform/heap.h"

namespace {

void FreeRecord(MemoryStoreBuffer* record) {
  plat::HeapFree(record->data);
  record->data = nullptr;
  delete record;
}

}  // namespace

MemoryStore::~MemoryStore() = default;

MemoryStore::Owner MemoryStore::NewRecord() {
  return Owner(new MemoryStoreBuffer{}, FreeRecord);
}

MemoryStoreBuffer* MemoryStore::GetOrCreate(std::uint32_t store_type, std::uint32_t store_id) {
  const std::pair key{store_type, store_id};
  if (const auto found = records_.find(key); found != records_.end()) return found->second.get();
  Owner record = NewRecord();
  MemoryStoreBuffer* address = record.get();
  records_.emplace(key, std::move(record));
  return address;
}

MemoryStoreBuffer* MemoryStore::GetOrCreateNamed(std::uint32_t store_type, std::string_view name) {
  if (MemoryStoreBuffer* found = FindNamed(store_type, name)) return found;
  Owner record = NewRecord();
  MemoryStoreBuffer* address = record.get();
  auto by_name = named_.find(name);
  if (by_name == named_.end()) by_name = named_.emplace(std::string(name), Types{}).first;
  by_name->second.emplace(store_type, std::move(record));
  return address;
}

MemoryStoreBuffer* MemoryStore::FindNamed(std::uint32_t store_type, std::string_view name) const {
  const auto by_name = named_.find(name);
  if (by_name == named_.end()) return nullptr;
  const auto found = by_name->second.find(store_type);
  return found == by_name->second.end() ? nullptr : found->second.get();
}

bool MemoryStore::RenameNamed(std::string_view from, std::string_view to) {
  const auto source = named_.find(from);
  if (source == named_.end()) return false;
  if (from == to) return true;
  Types moving = std::move(source->second);
  named_.erase(source);
  auto target = named_.find(to);
  if (target == named_.end()) target = named_.emplace(std::string(to), Types{}).first;
  for (auto& [store_type, record] : moving) {
    Owner& slot = target->second[store_type];
    // The replaced file may still be open: its record lives on, unnamed, with the store.
    if (slot) replaced_.push_back(std::move(slot));
    slot = std::move(record);
  }
  return true;
}
