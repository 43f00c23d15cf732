// The store types and the client's stores in them, one row a store type: the path layer's
// names and the session's fixed file names, and, for the four types that hold a store of the
// update client, its client store kind, its file name and what the file holds. The path
// builder, the session's store paths, the memory files and the client's stores all read these
// rows; a new store is one row, and the checks below the table hold it to the rules of the
// others at compile time.
//
// Two numberings: the store type (0-8) is the path layer's, the first number of every store
// table operation; the client store kind (0-3, xml_store_kind) is XmlStoreOpen's.
#pragma once

#include <cstdint>
#include <iterator>

namespace store_type {
inline constexpr std::uint32_t kStorage = 0;
inline constexpr std::uint32_t kAnchoring = 1;
inline constexpr std::uint32_t kTransaction = 2;
inline constexpr std::uint32_t kStorageIndex = 3;
inline constexpr std::uint32_t kClientConfig = 4;
inline constexpr std::uint32_t kProductConfig = 5;
inline constexpr std::uint32_t kInstrumentation = 6;
inline constexpr std::uint32_t kUpdateFile = 7;
inline constexpr std::uint32_t kProductProfile = 8;
}  // namespace store_type

namespace xml_store_kind {
inline constexpr std::uint32_t kClientConfig = 0;
inline constexpr std::uint32_t kProductConfig = 1;
inline constexpr std::uint32_t kProductProfile = 2;
inline constexpr std::uint32_t kUsageData = 3;
// A store type that holds no store of the client.
inline constexpr std::uint32_t kNone = UINT32_MAX;
}  // namespace xml_store_kind

// What the client's store of a type holds.
enum class StoreFormat : std::uint8_t { kNone, kXml, kRecords };

struct StoreTypeRow {
  std::uint32_t store_type;  // the row's place in kStoreTypes
  // The type's name in paths: what a path opened by name takes when it is given no name.
  const char* path_name;
  // After the storage directory in the session's path of the type; without one that path is
  // the directory alone.
  const char16_t* fixed_file_name = nullptr;
  // A path opened by name is folder + name + name_extension; otherwise the folder alone,
  // whatever name is given.
  bool takes_name = false;
  const char* name_extension = "";

  std::uint32_t client_kind = xml_store_kind::kNone;
  StoreFormat format = StoreFormat::kNone;
  const char* root_element = nullptr;  // the document's, for XML stores
  // A store of a type that takes a name keeps the file name: XmlStoreOpen's name, then, when
  // the type takes a suffix and one is given, "-" and the suffix, then file_suffix.
  bool takes_suffix = false;
  const char* file_suffix = "";
};

inline constexpr StoreTypeRow kStoreTypes[] = {
    {.store_type = store_type::kStorage, .path_name = "storage"},
    {.store_type = store_type::kAnchoring, .path_name = "anchoring"},
    {.store_type = store_type::kTransaction, .path_name = "transaction"},
    {.store_type = store_type::kStorageIndex, .path_name = "storageindex"},
    {.store_type = store_type::kClientConfig,
     .path_name = "update.xml",
     .fixed_file_name = u"update.xml",
     .client_kind = xml_store_kind::kClientConfig,
     .format = StoreFormat::kXml,
     .root_element = "ClientConfig"},
    {.store_type = store_type::kProductConfig,
     .path_name = "productconfig",
     .fixed_file_name = u"productconfig.xml",
     .client_kind = xml_store_kind::kProductConfig,
     .format = StoreFormat::kXml,
     .root_element = "ProductConfig"},
    {.store_type = store_type::kInstrumentation,
     .path_name = "instrumentation",
     .takes_name = true,
     .client_kind = xml_store_kind::kUsageData,
     .format = StoreFormat::kRecords,
     .takes_suffix = true,
     .file_suffix = ".inst.bin"},
    {.store_type = store_type::kUpdateFile, .path_name = "update.exe", .takes_name = true},
    {.store_type = store_type::kProductProfile,
     .path_name = "productprofile",
     .takes_name = true,
     .name_extension = ".xml",
     .client_kind = xml_store_kind::kProductProfile,
     .format = StoreFormat::kXml,
     .root_element = "ProductProfile",
     .file_suffix = ".pf"},
};

inline constexpr std::uint32_t kStoreTypeCount = std::size(kStoreTypes);

// The row of a store type; null for a type without one.
constexpr const StoreTypeRow* StoreTypeRowOf(std::uint32_t type) {
  return type < kStoreTypeCount ? &kStoreTypes[type] : nullptr;
}

// The row of the client's store of a client store kind; null for an unknown kind.
constexpr const StoreTypeRow* ClientStoreRowOf(std::uint32_t kind) {
  for (const StoreTypeRow& row : kStoreTypes) {
    if (row.client_kind != xml_store_kind::kNone && row.client_kind == kind) return &row;
  }
  return nullptr;
}

namespace store_type_checks {

constexpr bool IsAscii(const char* text) {
  for (; text != nullptr && *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) > 0x7F) return false;
  }
  return true;
}

constexpr bool Same(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

constexpr bool RowsInTypeOrder() {
  for (std::uint32_t type = 0; type < kStoreTypeCount; ++type) {
    const StoreTypeRow& row = kStoreTypes[type];
    if (row.store_type != type || row.path_name == nullptr) return false;
  }
  return true;
}

// Client store kinds run from 0 without a gap, one row each.
constexpr bool ClientKindsOnceEach() {
  std::uint32_t kinds = 0;
  for (const StoreTypeRow& row : kStoreTypes) kinds += row.client_kind != xml_store_kind::kNone;
  for (std::uint32_t kind = 0; kind < kinds; ++kind) {
    std::uint32_t rows = 0;
    for (const StoreTypeRow& row : kStoreTypes) rows += row.client_kind == kind;
    if (rows != 1) return false;
  }
  return true;
}

// A client store's file has a name: either the store names it or the session's path does.
// An XML store has a root element that no other store has; a record file has none.
constexpr bool ClientStoresAreWhole() {
  for (const StoreTypeRow& row : kStoreTypes) {
    const bool client = row.client_kind != xml_store_kind::kNone;
    if (client == (row.format == StoreFormat::kNone)) return false;
    if (!client && (row.root_element != nullptr || row.takes_suffix || *row.file_suffix != '\0')) {
      return false;
    }
    if (client && row.takes_name == (row.fixed_file_name != nullptr)) return false;
    if ((row.format == StoreFormat::kXml) != (row.root_element != nullptr)) return false;
    for (const StoreTypeRow& other : kStoreTypes) {
      if (&other != &row && row.root_element != nullptr && other.root_element != nullptr &&
          Same(row.root_element, other.root_element)) {
        return false;
      }
    }
  }
  return true;
}

// What only a path of a name can carry; names the path layer widens as ASCII.
constexpr bool NamesFitThePaths() {
  for (const StoreTypeRow& row : kStoreTypes) {
    if (!row.takes_name &&
        (*row.name_extension != '\0' || row.takes_suffix || *row.file_suffix != '\0')) {
      return false;
    }
    if (!IsAscii(row.path_name) || !IsAscii(row.name_extension)) return false;
  }
  return true;
}

static_assert(RowsInTypeOrder(), "one row a store type, in the order of the types");
static_assert(ClientKindsOnceEach(), "client store kinds run from 0, one row each");
static_assert(ClientStoresAreWhole(),
              "a client store has a format, a file name from the store or the session, and a "
              "root element of its own when it is XML");
static_assert(NamesFitThePaths(),
              "only types that take a name have extensions and suffixes; path names are ASCII");

}  // namespace store_type_checks
