// The file implementation of the store input/output table (unit 0x4007): stores are files
// in the storage directory, opened for reading and writing without sharing (FileStoreFillTable
// in services/store/store_io.h fills every slot).
//
// A file that another open holds (this process or another) is waited for: open and delete
// try kSharingAttempts times in all, kSharingWaitMs apart, before they fail with sub-code 32.
// Failures of an operation on an open store carry the session's path of the store's
// (store type, id) as UTF-16 extra data, terminating zero included, when that path is known.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "services/store/store_io.h"

inline constexpr std::uint32_t kSharingAttempts = 40;
inline constexpr std::uint32_t kSharingWaitMs = 250;

// The open-file record of the file implementation (tracked heap), the table's StoreHandle.
struct FileStoreHandle {
  plat::FileHandle file;
  std::uint32_t store_type;
  std::uint32_t id;  // kStoreIdByName for files opened by name
};
