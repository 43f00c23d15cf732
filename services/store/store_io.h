// The store input/output table: how every store and file check reads and writes. The
// session context fills it with the file implementation (a storage directory is set) or the
// memory implementation (the session's in-memory files). Stores are named by store type
// (store_types.h) and id, or by store type, folder and name. Every operation returns 1 or 0
// and takes the error record last.
#pragma once

#include <cstdint>
#include <string>

#include "services/store/store_types.h"

struct ErrorRecord;

// The implementation's open-file record.
using StoreHandle = void*;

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
  int (*open)(StoreHandle* out, std::uint32_t type, std::uint32_t id, ErrorRecord* err);
  int (*seek)(StoreHandle file, std::uint32_t offset, std::uint32_t origin, ErrorRecord* err);
  int (*tell)(StoreHandle file, std::uint32_t* position, ErrorRecord* err);
  int (*read)(StoreHandle file, void* buffer, std::uint32_t count, ErrorRecord* err);
  int (*write)(StoreHandle file, const void* data, std::uint32_t count, ErrorRecord* err);
  int (*close)(StoreHandle* file, ErrorRecord* err);
  int (*size)(StoreHandle file, std::uint32_t* size, ErrorRecord* err);
  int (*set_size)(StoreHandle file, std::uint32_t n, std::uint32_t mode, ErrorRecord* err);
  int (*flush)(StoreHandle file, ErrorRecord* err);
  int (*remove)(std::uint32_t type, std::uint32_t id, std::uint32_t* was_missing, ErrorRecord* err);
  int (*rename)(const char* old_path, const char* new_path, ErrorRecord* err);
  int (*set_attributes)(const char* path, std::uint32_t attribute, ErrorRecord* err);
  int (*open_by_name)(StoreHandle* out, std::uint32_t type, const char* folder, const char* name,
                      ErrorRecord* err);
  int (*remove_by_name)(std::uint32_t type, const char* folder, const char* name,
                        std::uint32_t* was_missing, ErrorRecord* err);
  int (*information)(StoreHandle file, std::uint32_t* size_high, std::uint32_t* size_low,
                     ErrorRecord* err);
  // Replaces the whole contents of `file`, the file (type, folder, name) held open, with
  // `data`, so that the name holds either the old or the new contents at every instant, also
  // across a crash; `file` then holds the new contents, still without sharing.
  int (*replace)(StoreHandle file, std::uint32_t type, const char* folder, const char* name,
                 const void* data, std::uint32_t count, ErrorRecord* err);
  // Deletes the file (type, folder, name) that `file` holds open, so that no other open can
  // come between; `file` stays open until closed.
  int (*remove_open)(StoreHandle file, std::uint32_t type, const char* folder, const char* name,
                     ErrorRecord* err);
  // Opens the existing file (type, folder, name) for reading only, without holding it against
  // other opens: a missing file fails (0x73000041, sub-code 2 or 3) and nothing is created.
  // The handle serves seek, tell, read, size, information and close.
  int (*open_existing_by_name)(StoreHandle* out, std::uint32_t type, const char* folder,
                               const char* name, ErrorRecord* err);
};

// Fill every slot; always 1.
int FileStoreFillTable(StoreIoTable* table, ErrorRecord* err);
int MemStoreFillTable(StoreIoTable* table, std::uint32_t unused, ErrorRecord* err);

// The name a store type contributes to paths ("storage" ... "productprofile"), "unknown"
// for any other type.
const char* StoreTypeName(std::uint32_t type);
// Types 6, 7 and 8: their files are named by the store; every other type's file is the
// folder's own path, whatever name is given.
bool StoreTypeTakesName(std::uint32_t type);

// The buffer every caller gives for a store path: 260 characters and the terminating zero.
inline constexpr std::uint32_t kStorePathCapacity = 261;
// The longest name or path text that the store layer converts from UTF-8.
inline constexpr std::uint32_t kStoreTextLimit = 260;

// A UTF-8 text as UTF-16, as the store layer converts names and paths: strict (invalid
// characters refused), at most `limit` characters, an empty text giving an empty result.
// Returns 0 or the Windows error of the conversion (87 for a null text, 122 for a text
// over the limit, 1113 for invalid UTF-8).
std::uint32_t StoreTextToWide(const char* text, std::uint32_t limit, std::u16string* out);

// Both paths of a rename as UTF-16. A text that cannot be converted is 0x7300004D with the
// conversion's error (line 1013 for the old path, 1014 for the new one).
int StoreRenamePaths(const char* old_path, const char* new_path, std::u16string* from,
                     std::u16string* to, ErrorRecord* err);

// The session's path of store (type, id) (unit 139), copied into `out` with its terminating
// zero. No path known: 0x72000086 with sub-code type << 16 | id (line 94); a path that needs
// more than `capacity` units with its zero: 0x72000040 with the units needed as sub-code
// (line 99). On failure `out` holds an empty text when it has room.
int StorePathGet(char16_t* out, std::uint32_t capacity, std::uint32_t type, std::uint32_t id,
                 ErrorRecord* err);

// The path of a store file opened by name (unit 0x4006): the folder (given, or the session's
// path of (type, 0)) followed, for the types that take a name (6, 7, 8), by the name (given,
// or the type's name) and the type's name extension (".xml" for 8); any other type's path is
// the folder alone. No
// separator is put between folder and name. Texts that are not valid UTF-8 or longer than
// 260 characters are 0x73000071 with the conversion's error (line 1016). A name joined to a
// non-empty folder must be one path component: "/", "\", ":", "." and ".." are refused with
// 0x73000071 and sub-code 123 (line 1016); with an empty folder the name is a whole path
// given by the caller. A path that does not fit in `capacity` units with its zero is
// 0x72000040 with the units needed as sub-code (line 1017); it is never cut.
int BuildStoragePath(char16_t* out, std::uint32_t capacity, std::uint32_t type, const char* folder,
                     const char* name, ErrorRecord* err);
