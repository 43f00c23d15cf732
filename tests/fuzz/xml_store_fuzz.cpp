// libFuzzer target for the store readers, writers and record walkers over any file contents:
// the input is planted as a product profile and as a usage-data record file (memory files of
// a session without storage directory) and every operation runs over it. Nothing may crash
// or leak on the tracked heap, a record read never returns more than the file holds, a batch
// drops exactly what it took, and a value that a writer reports as set reads back first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "client/record_file.h"
#include "client/xml_store.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/store/store_io.h"
#include "session/session_context.h"

namespace {

void Plant(std::uint32_t kind, const char* name, const std::uint8_t* data, std::size_t size) {
  StoreIoTable table{};
  if (!SessionSelectStoreIoTable(&table, nullptr)) std::abort();
  StoreHandle file = nullptr;
  if (!table.open_by_name(&file, kind, nullptr, name, nullptr) ||
      !table.set_size(file, 0, kSizeSet, nullptr) ||
      !table.write(file, data, static_cast<std::uint32_t>(size), nullptr) ||
      !table.close(&file, nullptr)) {
    std::abort();
  }
}

void Select(XmlStore* store, const char* group, const char* attribute) {
  XmlStoreSetCollectionName(store, "C", nullptr);
  XmlStoreSetCollectionId(store, "C", nullptr);
  XmlStoreSetGroupName(store, group, nullptr);
  XmlStoreSetAttributeName(store, attribute, nullptr);
}

void ReadEverything(XmlStore* store, ErrorRecord* err) {
  XmlStoreCollectionExists(store, err);
  char* value = nullptr;
  std::uint32_t length = 0;
  std::uint32_t status = 0;
  if (XmlStoreGetAttribute(store, &value, &length, &status, err)) {
    if (std::strlen(value) > length || status > 2) std::abort();
    TrackedFree(value);
  }
  XmlStoreResultList* group = nullptr;
  if (XmlStoreListGroup(store, &group, err)) FreeGroupResult(&group, err);
  XmlStoreGroupList* groups = nullptr;
  if (XmlStoreListGroups(store, &groups, err)) {
    for (std::uint32_t i = 0; i < groups->count; ++i) {
      const XmlStoreResultList* list = groups->groups[i];
      for (std::uint32_t j = 0; j < list->count; ++j) {
        if (std::strlen(list->items[j]->value) != list->items[j]->value_length) std::abort();
      }
    }
    FreeGroupList(&groups, err);
  }
}

void Documents(const std::uint8_t* data, std::size_t size, ErrorRecord* err) {
  Plant(8, "p1.pf", data, size);
  XmlStore* store = nullptr;
  if (!XmlStoreOpen(&store, xml_store_kind::kProductProfile, "p1", nullptr, err)) std::abort();
  Select(store, "G", "A");
  ReadEverything(store, err);
  const bool existed = XmlStoreCollectionExists(store, err) == 1;
  constexpr char kValue[] = "fuzz & <value>";
  // Plain names, and names that XML writes escaped.
  for (const auto& [group, name] : {std::pair{"G", "A"}, std::pair{"G&<\"'>", "A&#38;"}}) {
    Select(store, group, name);
    if (XmlStoreSetAttribute(store, kValue, sizeof kValue - 1, 0, 1, err) && existed) {
      char* value = nullptr;
      std::uint32_t length = 0;
      // The edited attribute is the first of its name in document order.
      if (!XmlStoreGetAttribute(store, &value, &length, nullptr, err) ||
          std::strncmp(value, kValue, sizeof kValue - 1) != 0) {
        std::abort();
      }
      TrackedFree(value);
    }
  }
  XmlStoreCreateCollection(store, err);
  Select(store, "G", nullptr);
  XmlStoreDelete(store, err);
  XmlStoreDeleteCollection(store, err);
  ReadEverything(store, err);
  XmlStoreClose(&store, 0, err);
}

// Takes up to 16 records; data whose first byte is odd is damaged.
int TakeSome(void* context, const std::uint8_t* data, std::uint32_t length, std::uint32_t* verdict,
             ErrorRecord*) {
  auto* takes = static_cast<std::uint32_t*>(context);
  if (length == 0) std::abort();
  if ((data[0] & 1) != 0) {
    *verdict = kRecordDamaged;
  } else {
    *verdict = ++*takes > 16 ? kRecordStop : kRecordTake;
  }
  return 1;
}

void Records(const std::uint8_t* data, std::size_t size, ErrorRecord* err) {
  Plant(6, "p1.inst.bin", data, size);
  XmlStore* store = nullptr;
  if (!XmlStoreOpen(&store, xml_store_kind::kUsageData, "p1", nullptr, err)) std::abort();
  XmlStoreResultList* count = nullptr;
  if (!XmlStoreListGroup(store, &count, err)) std::abort();
  const std::uint32_t records = count->count;
  FreeGroupResult(&count, err);
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i <= records && i < 64; ++i) {
    XmlStoreSetRecordPosition(store, i, 0, err);
    char* record = nullptr;
    std::uint32_t in_file = 0;
    if (XmlStoreGetAttribute(store, &record, &in_file, nullptr, err)) {
      if (i >= records || in_file < kRecordHeaderSize) std::abort();
      total += in_file;
      if (total > size) std::abort();
      TrackedFree(record);
    }
  }
  // A batch: what it marks lies back to back from the front of the file, and its drop takes
  // exactly that and leaves the rest.
  RecordBatch batch{};
  std::uint32_t takes = 0;
  if (TakeRecords(store, &takes, TakeSome, &batch, err)) {
    std::uint64_t taken = 0;
    for (std::uint32_t i = 0; i < batch.count; ++i) {
      if (batch.marks[i].size == 0) std::abort();
      taken += batch.marks[i].size;
    }
    std::uint32_t before = 0;
    std::uint32_t dropped = 0;
    std::uint32_t left = 0;
    if (taken > size || !StorageFileSize(store, &before, err) || taken > before) std::abort();
    if (DropTakenRecords(store, &batch, &dropped, &left, err) &&
        (dropped != batch.count || left + taken != before)) {
      std::abort();
    }
  }
  RecordBatchClear(&batch);
  XmlStoreSetRecordPosition(store, 0, size % 5, err);
  XmlStoreDelete(store, err);
  XmlStoreClose(&store, 0, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  static SessionContext* context = new SessionContext;
  SessionActivateContext(context);
  const std::uint32_t before = TrackedGetBytesInUse();
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  Documents(data, size, err);
  Records(data, size, err);
  ErrDestroy(&err);
  if (TrackedGetBytesInUse() != before) std::abort();
  SessionActivateContext(nullptr);
  return 0;
}
