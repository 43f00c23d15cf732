#include "client/xml_store.h"

#include <cstring>

#include "client/record_file.h"
#include "client/store_file.h"
#include "client/xml_document.h"
#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/store/current_session.h"
#include "services/store/store_io.h"

namespace {

constexpr std::uint32_t kConstraint = 0x73000001;
constexpr std::uint32_t kUnknownStorage = 0x730000A1;

constexpr ErrorSite kSite{unit::kXmlStorage};

constexpr std::uint16_t kLineOpen = 10001;
constexpr std::uint16_t kLineUnknownKind = 10002;
constexpr std::uint16_t kLineNameTooLong = 10004;
constexpr std::uint16_t kLineClose = 10005;
constexpr std::uint16_t kLineFileSize = 10010;
constexpr std::uint16_t kLineCreateCollection = 10011;
constexpr std::uint16_t kLineDeleteCollection = 10015;
constexpr std::uint16_t kLineCollectionExists = 10020;
constexpr std::uint16_t kLineListGroups = 10030;
constexpr std::uint16_t kLineListGroup = 10050;
constexpr std::uint16_t kLineListGroupName = 10051;
constexpr std::uint16_t kLineSetAttribute = 10075;
constexpr std::uint16_t kLineGetAttribute = 10080;
constexpr std::uint16_t kLineRecordPosition = 10090;
constexpr std::uint16_t kLineCollectionName = 10091;
constexpr std::uint16_t kLineCollectionId = 10092;
constexpr std::uint16_t kLineGroupName = 10095;
constexpr std::uint16_t kLineAttributeName = 10096;
constexpr std::uint16_t kLineDelete = 10100;

// ---------------------------------------------------------------------------------------
// The operations of each format of store file.

// A slot left empty is an operation that the format has nothing to act on; an XML document
// has every one.
struct StoreOps {
  int (*create_collection)(XmlStore*, ErrorRecord*) = nullptr;
  int (*delete_collection)(XmlStore*, ErrorRecord*) = nullptr;
  int (*collection_exists)(XmlStore*, ErrorRecord*) = nullptr;
  int (*list_groups)(XmlStore*, XmlStoreGroupList**, ErrorRecord*) = nullptr;
  int (*set_attribute)(XmlStore*, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                       ErrorRecord*) = nullptr;
  int (*get_attribute)(XmlStore*, char**, std::uint32_t*, std::uint32_t*, ErrorRecord*) = nullptr;
  int (*remove)(XmlStore*, ErrorRecord*) = nullptr;
  int (*list_group)(XmlStore*, XmlStoreResultList**, ErrorRecord*) = nullptr;
  int (*find_group)(XmlStore*, XmlStoreResultList**, ErrorRecord*) = nullptr;
};

// The slots' forms for the operations whose own forms differ: an XML value is a text of its
// own length, and a record is bytes.
int SetDocumentAttribute(XmlStore* store, const char* value, std::uint32_t /*length*/,
                         std::uint32_t cdata, std::uint32_t status, ErrorRecord* err) {
  return XmlDocSetAttribute(store, value, cdata, status, err);
}

int AppendRecordSlot(XmlStore* store, const char* value, std::uint32_t length,
                     std::uint32_t /*cdata*/, std::uint32_t /*status*/, ErrorRecord* err) {
  return AppendRecord(store, value, length, err);
}

int ReadRecordSlot(XmlStore* store, char** value, std::uint32_t* length, std::uint32_t* /*status*/,
                   ErrorRecord* err) {
  return ReadRecord(store, reinterpret_cast<std::uint8_t**>(value), length, err);
}

constexpr StoreOps kDocumentOps = {
    .create_collection = XmlDocCreateCollection,
    .delete_collection = XmlDocDeleteCollection,
    .collection_exists = XmlDocCollectionExists,
    .list_groups = XmlDocListGroups,
    .set_attribute = SetDocumentAttribute,
    .get_attribute = XmlDocGetAttribute,
    .remove = XmlDocDelete,
    .list_group = XmlDocListGroup,
    .find_group = XmlDocFindGroup,
};

// A record file has no collections: those slots stay empty (see Run).
constexpr StoreOps kRecordOps = {
    .set_attribute = AppendRecordSlot,
    .get_attribute = ReadRecordSlot,
    .remove = DropLeadingRecords,
    .list_group = CountRecords,
    .find_group = CountRecords,
};

// The operation of a slot; an empty slot returns 1 at once, touching nothing: the store has
// nothing that the operation acts on.
template <typename... Params, typename... Args>
int Run(int (*operation)(XmlStore*, Params...), XmlStore* store, Args... args) {
  return operation != nullptr ? operation(store, args...) : 1;
}

bool IsRecordFile(const XmlStore* store) {
  const StoreTypeRow* row = StoreTypeRowOf(store->store_type);
  return row != nullptr && row->format == StoreFormat::kRecords;
}

const StoreOps& OpsOf(const XmlStore* store) {
  return IsRecordFile(store) ? kRecordOps : kDocumentOps;
}

// name [+ "-" + suffix] + the type's file suffix into the store's file name field; a name
// that does not fit is refused, never cut.
int BuildStoreFileName(XmlStore* store, const StoreTypeRow& row, const char* name,
                       const char* suffix, ErrorRecord* err) {
  if (!row.takes_name || store->file_name[0] != '\0') return 1;
  if (name == nullptr) return kSite.Callout(kConstraint, kLineOpen, err);
  const bool with_suffix = row.takes_suffix && suffix != nullptr && *suffix != '\0';
  const char* parts[] = {name, with_suffix ? "-" : "", with_suffix ? suffix : "", row.file_suffix};
  std::uint64_t length = 0;
  for (const char* part : parts) length += std::strlen(part);
  if (length > kXmlStoreFileNameMax) {
    return kSite.Callout(err::kPathGeneration, win::kInsufficientBuffer, kLineNameTooLong, err);
  }
  char* out = store->file_name;
  for (const char* part : parts) {
    const std::size_t part_length = std::strlen(part);
    std::memcpy(out, part, part_length);
    out += part_length;
  }
  *out = '\0';
  return 1;
}

int SetSelectorText(XmlStore* store, char* XmlStoreSelector::*field, const char* text,
                    std::uint16_t line, ErrorRecord* err) {
  if (store == nullptr || store->selector == nullptr) return kSite.Callout(kConstraint, line, err);
  char*& slot = store->selector->*field;
  char* copy = nullptr;
  if (text != nullptr && !PlatStrDup(text, &copy, err)) return 0;
  TrackedFree(slot);
  slot = copy;
  return 1;
}

void FreeStore(XmlStore* store) {
  if (XmlStoreSelector* selector = store->selector) {
    TrackedFree(selector->collection_name);
    TrackedFree(selector->collection_id);
    TrackedFree(selector->group_name);
    TrackedFree(selector->attribute_name);
    TrackedFree(selector);
  }
  TrackedFree(store);
}

// A store that fails to open is closed (its file left as it is): the open fails with the error
// already recorded.
int CloseFailedOpen(XmlStore** holder) {
  XmlStoreClose(holder, 0, nullptr);
  return 0;
}

// The XML operations need the selected Collection's id.
bool HasCollection(const XmlStore* store) {
  return store->selector != nullptr && store->selector->collection_id != nullptr;
}

bool HasAttribute(const XmlStore* store) {
  return HasCollection(store) && store->selector->group_name != nullptr &&
         store->selector->attribute_name != nullptr;
}

// The arguments of the list-one-group readers.
int CheckListGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (store == nullptr || out == nullptr) return kSite.Callout(kConstraint, kLineListGroup, err);
  if (!IsRecordFile(store)) {
    if (store->selector == nullptr || store->selector->group_name == nullptr) {
      return kSite.Callout(kConstraint, kLineListGroupName, err);
    }
    if (!HasCollection(store)) return kSite.Callout(kConstraint, kLineListGroup, err);
  }
  return 1;
}

}  // namespace

int XmlStoreOpen(XmlStore** holder, std::uint32_t kind, const char* name, const char* suffix,
                 ErrorRecord* err) {
  if (holder == nullptr) return kSite.Callout(kConstraint, kLineOpen, err);
  if (*holder == nullptr) {
    *holder = static_cast<XmlStore*>(TrackedAllocZero(sizeof(XmlStore), err));
    if (*holder == nullptr) return 0;
  }
  XmlStore* store = *holder;
  const StoreTypeRow* row = ClientStoreRowOf(kind);
  if (row == nullptr) {
    kSite.Callout(kUnknownStorage, kind, kLineUnknownKind, err);
    return CloseFailedOpen(holder);
  }
  store->store_type = row->store_type;
  if (store->selector == nullptr) {
    store->selector =
        static_cast<XmlStoreSelector*>(TrackedAllocZero(sizeof(XmlStoreSelector), err));
    if (store->selector == nullptr) return 0;
  }
  if (!BuildStoreFileName(store, *row, name, suffix, err)) return CloseFailedOpen(holder);
  if (!SessionSelectStoreIoTable(&store->io, err)) return 0;
  // A record file comes into being with its first record.
  if (row->format == StoreFormat::kRecords) return 1;
  return XmlDocCreateFile(store, err);
}

int XmlStoreClose(XmlStore** holder, std::uint32_t clear, ErrorRecord* err) {
  if (holder == nullptr || *holder == nullptr) return kSite.Callout(kConstraint, kLineClose, err);
  XmlStore* store = *holder;
  *holder = nullptr;
  int result = 1;
  if (clear && store->io.set_size != nullptr && store->io.open_by_name != nullptr) {
    result = StoreFileOpen(store, err) && store->io.set_size(store->file, 0, kSizeSet, err);
    if (!StoreFileClose(store, err)) result = 0;
  }
  FreeStore(store);
  return result;
}

int StorageFileSize(XmlStore* store, std::uint32_t* size, ErrorRecord* err) {
  if (size != nullptr) *size = 0;
  if (store == nullptr || size == nullptr) return kSite.Callout(kConstraint, kLineFileSize, err);
  if (!StoreFileOpen(store, err)) return 0;
  std::uint32_t bytes = 0;
  int result = StoreFileSize(store, &bytes, err);
  // Deleted while held, so that a record written meanwhile by another process stays.
  if (result && bytes == 0) result = StoreFileRemoveOpen(store, err);
  if (!StoreFileClose(store, err)) result = 0;
  if (result) *size = bytes;
  return result;
}

int XmlStoreSetCollectionName(XmlStore* store, const char* text, ErrorRecord* err) {
  return SetSelectorText(store, &XmlStoreSelector::collection_name, text, kLineCollectionName, err);
}

int XmlStoreSetCollectionId(XmlStore* store, const char* text, ErrorRecord* err) {
  return SetSelectorText(store, &XmlStoreSelector::collection_id, text, kLineCollectionId, err);
}

int XmlStoreSetGroupName(XmlStore* store, const char* text, ErrorRecord* err) {
  return SetSelectorText(store, &XmlStoreSelector::group_name, text, kLineGroupName, err);
}

int XmlStoreSetAttributeName(XmlStore* store, const char* text, ErrorRecord* err) {
  return SetSelectorText(store, &XmlStoreSelector::attribute_name, text, kLineAttributeName, err);
}

int XmlStoreSetRecordPosition(XmlStore* store, std::uint32_t record_index,
                              std::uint32_t records_to_drop, ErrorRecord* err) {
  if (store == nullptr || store->selector == nullptr) {
    return kSite.Callout(kConstraint, kLineRecordPosition, err);
  }
  store->record_index = record_index;
  store->records_to_drop = records_to_drop;
  return 1;
}

int XmlStoreCreateCollection(XmlStore* store, ErrorRecord* err) {
  if (store == nullptr) return kSite.Callout(kConstraint, kLineCreateCollection, err);
  if (!IsRecordFile(store) && !HasCollection(store)) {
    return kSite.Callout(kConstraint, kLineCreateCollection, err);
  }
  return Run(OpsOf(store).create_collection, store, err);
}

int XmlStoreDeleteCollection(XmlStore* store, ErrorRecord* err) {
  if (store == nullptr) return kSite.Callout(kConstraint, kLineDeleteCollection, err);
  if (!IsRecordFile(store) && !HasCollection(store)) {
    return kSite.Callout(kConstraint, kLineDeleteCollection, err);
  }
  return Run(OpsOf(store).delete_collection, store, err);
}

int XmlStoreCollectionExists(XmlStore* store, ErrorRecord* err) {
  if (store == nullptr) return kSite.Callout(kConstraint, kLineCollectionExists, err);
  if (!IsRecordFile(store) && !HasCollection(store)) {
    return kSite.Callout(kConstraint, kLineCollectionExists, err);
  }
  return Run(OpsOf(store).collection_exists, store, err);
}

int XmlStoreListGroups(XmlStore* store, XmlStoreGroupList** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (store == nullptr || out == nullptr) return kSite.Callout(kConstraint, kLineListGroups, err);
  if (!IsRecordFile(store) && !HasCollection(store)) {
    return kSite.Callout(kConstraint, kLineListGroups, err);
  }
  return Run(OpsOf(store).list_groups, store, out, err);
}

int XmlStoreSetAttribute(XmlStore* store, const char* value, std::uint32_t length,
                         std::uint32_t cdata, std::uint32_t status, ErrorRecord* err) {
  if (store == nullptr || value == nullptr || length == 0) {
    return kSite.Callout(kConstraint, kLineSetAttribute, err);
  }
  if (!IsRecordFile(store) && !HasAttribute(store)) {
    return kSite.Callout(kConstraint, kLineSetAttribute, err);
  }
  return Run(OpsOf(store).set_attribute, store, value, length, cdata, status, err);
}

int XmlStoreGetAttribute(XmlStore* store, char** value, std::uint32_t* length,
                         std::uint32_t* status, ErrorRecord* err) {
  if (value != nullptr) *value = nullptr;
  if (store == nullptr || value == nullptr || length == nullptr) {
    return kSite.Callout(kConstraint, kLineGetAttribute, err);
  }
  if (!IsRecordFile(store) && !HasAttribute(store)) {
    return kSite.Callout(kConstraint, kLineGetAttribute, err);
  }
  return Run(OpsOf(store).get_attribute, store, value, length, status, err);
}

int XmlStoreDelete(XmlStore* store, ErrorRecord* err) {
  if (store == nullptr) return kSite.Callout(kConstraint, kLineDelete, err);
  if (!IsRecordFile(store) && !HasCollection(store)) {
    return kSite.Callout(kConstraint, kLineDelete, err);
  }
  return Run(OpsOf(store).remove, store, err);
}

int XmlStoreListGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  return CheckListGroup(store, out, err) && Run(OpsOf(store).list_group, store, out, err);
}

int XmlStoreFindGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err) {
  return CheckListGroup(store, out, err) && Run(OpsOf(store).find_group, store, out, err);
}
