// The store input/output table: how every store and file check reads and writes. The
// session context fills it with the file implementation (a storage directory is set) or the
// memory implementation (the session's in-memory files). Every operation returns 1 or 0 and
// takes the error record last.
#pragma once

#include <cstdint>

struct ErrorRecord;

// The implementation's open-file record.
using StoreHandle = void*;

// Store kinds; each contributes a name to paths (StoreKindName).
namespace store_kind {
inline constexpr std::uint32_t kStorage = 0;
inline constexpr std::uint32_t kAnchoring = 1;
inline constexpr std::uint32_t kTransaction = 2;
inline constexpr std::uint32_t kStorageIndex = 3;
inline constexpr std::uint32_t kClientConfig = 4;
inline constexpr std::uint32_t kProductConfig = 5;
inline constexpr std::uint32_t kInstrumentation = 6;
inline constexpr std::uint32_t kUpdateFile = 7;
inline constexpr std::uint32_t kProductProfile = 8;
}  // namespace store_kind

// Seek origins and set-size modes.
inline constexpr std::uint32_t kSeekStart = 0;
inline constexpr std::uint32_t kSeekCurrent = 1;
inline constexpr std::uint32_t kSeekEnd = 2;
inline constexpr std::uint32_t kSizeSet = 0;
inline constexpr std::uint32_t kSizeGrow = 1;
inline constexpr std::uint32_t kSizeShrink = 2;

// Attributes of StoreIoTable::set_attributes.
inline constexpr std::uint32_t kStoreAttributeNormal = 0;
inline constexpr std::uint32_t kStoreAttributeHidden = 1;

struct StoreIoTable {
  int (*open)(StoreHandle* out, std::uint32_t kind, std::uint32_t id, ErrorRecord* err);
  int (*seek)(StoreHandle file, std::uint32_t offset, std::uint32_t origin, ErrorRecord* err);
  int (*tell)(StoreHandle file, std::uint32_t* position, ErrorRecord* err);
  int (*read)(StoreHandle file, void* buffer, std::uint32_t count, ErrorRecord* err);
  int (*write)(StoreHandle file, const void* data, std::uint32_t count, ErrorRecord* err);
  int (*close)(StoreHandle* file, ErrorRecord* err);
  int (*size)(StoreHandle file, std::uint32_t* size, ErrorRecord* err);
  int (*set_size)(StoreHandle file, std::uint32_t n, std::uint32_t mode, ErrorRecord* err);
  int (*flush)(StoreHandle file, ErrorRecord* err);
  int (*remove)(std::uint32_t kind, std::uint32_t id, std::uint32_t* was_missing,
                ErrorRecord* err);
  int (*rename)(const char* old_path, const char* new_path, ErrorRecord* err);
  int (*set_attributes)(const char* path, std::uint32_t attribute, ErrorRecord* err);
  int (*open_by_name)(StoreHandle* out, std::uint32_t kind, const char* folder, const char* name,
                      ErrorRecord* err);
  int (*remove_by_name)(std::uint32_t kind, const char* folder, const char* name,
                        std::uint32_t* was_missing, ErrorRecord* err);
  int (*information)(StoreHandle file, std::uint32_t* size_high, std::uint32_t* size_low,
                     ErrorRecord* err);
};

// Fill every slot; always 1.
int FileStoreFillTable(StoreIoTable* table, ErrorRecord* err);
int MemStoreFillTable(StoreIoTable* table, std::uint32_t unused, ErrorRecord* err);
