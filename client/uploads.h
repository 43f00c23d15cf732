// File uploads (unit 0x2009): sets of local files, each with two texts of the caller's and a
// dictionary of typed attributes, for which the library builds the signed upload request
// (message 0x4011), reads the server's verdict per file from the response (message 0x4012),
// and builds the report of one file's transfer (again 0x4011). The file's contents are never
// read: only its size is taken.
//
// Every operation clears the error record on entry and returns 1 or 0; a missing argument is
// 0x70000001. Entries are named by their set and an index below the set's count (0x70000014
// otherwise). Text getters hand out a new copy that the caller frees (null when the text is
// not set). Out pointers are set to none first and stay none on failure.
#pragma once

#include <cstdint>

struct ByteBuffer;
struct DictApi;
struct ErrorRecord;
struct Product;
struct ServerErrorList;
struct UpdateClient;

struct UploadEntry {
  char* path;  // owned
  char* name;  // owned or null: sent in place of the path when set
  std::uint32_t size_low;
  std::uint32_t size_high;
  char* text1;                // owned or null
  char* text2;                // owned or null
  std::uint32_t result_code;  // from the response
  char* result_text;          // owned or null, from the response
  DictApi* attributes;        // owned copy or null
};

struct UploadSet {
  char* time;            // owned: the UTC time of creation; null, sent as "Time Not Available",
                         // when no time text could be made
  std::uint32_t status;  // 0 to 2, from the response
  std::uint32_t count;
  UploadEntry** entries;  // owned, with the entries; exactly `count` slots
};

// A new set with one entry for `path` (UploadSetAddEntry). Client and product are required
// but not kept. On failure no set remains.
int UploadSetCreate(UploadSet** out, const UpdateClient* client, const Product* product,
                    const char* path, const char* text1, const char* text2,
                    const DictApi* attributes, ErrorRecord* err);
// Frees the entries with their texts and attributes, and the set; nulls *set.
int UploadSetDestroy(UploadSet** set, ErrorRecord* err);
// Appends an entry for the file at `path` (a Windows-form path of the caller's), with
// copies of the texts and of the attributes (none for null). The file is only opened to
// read its size, for reading, never created, never through a link: a missing file, one that
// is not a regular file, or an empty one is refused with 0x60000012 (sub-code: the Windows
// error of the open, 0 for an empty file) and left as it is.
int UploadSetAddEntry(UploadSet* set, const char* path, const char* text1, const char* text2,
                      const DictApi* attributes, ErrorRecord* err);

// The signed upload request of every entry into a new buffer in *out. A set without entries
// is 0x60000011, a client without identity 0x60000008.
int UploadBuildRequest(const UploadSet* set, UpdateClient* client, Product* product,
                       ByteBuffer** out, ErrorRecord* err);
// The signed report of entry `index`: `text` and the entry's result code, with the file's
// size when `with_size` is not 0, and the current time ("Time Not Available" when no time
// text can be made). An index not below the count is 0x70000001.
int UploadBuildReport(const UploadSet* set, UpdateClient* client, Product* product,
                      std::uint32_t index, const char* text, std::uint32_t with_size,
                      ByteBuffer** out, ErrorRecord* err);
// Reads the server's answer: each message of the list is either a status reply (type 0), whose
// status and error details (into `errors`, which may be null) decide the result, or a signed
// 0x4012 response (another type: 0x70000039, the type as sub-code), whose set status and
// per-entry result texts and codes are taken (a malformed body, or more entries than the set
// holds: 0x70000004). *status is the set status taken, or a status reply's status. On failure
// no entry keeps a result.
int UploadProcessResponse(UploadSet* set, const UpdateClient* client, const Product* product,
                          const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* status,
                          ServerErrorList* errors, ErrorRecord* err);

int UploadSetGetStatus(const UploadSet* set, std::uint32_t* status, ErrorRecord* err);
int UploadSetGetCount(const UploadSet* set, std::uint32_t* count, ErrorRecord* err);
// Frees the entry and closes the gap.
int UploadSetRemoveEntry(UploadSet* set, std::uint32_t index, ErrorRecord* err);

int UploadEntryGetText1(const UploadSet* set, std::uint32_t index, char** out, ErrorRecord* err);
int UploadEntryGetPath(const UploadSet* set, std::uint32_t index, char** out, ErrorRecord* err);
int UploadEntryGetName(const UploadSet* set, std::uint32_t index, char** out, ErrorRecord* err);
// Null clears the name, so that the path is sent again.
int UploadEntrySetName(UploadSet* set, std::uint32_t index, const char* name, ErrorRecord* err);
// The second caller text and the server's result text.
int UploadEntryGetResult(const UploadSet* set, std::uint32_t index, char** text2,
                         char** result_text, ErrorRecord* err);
int UploadEntryGetResultCode(const UploadSet* set, std::uint32_t index, std::uint32_t* code,
                             ErrorRecord* err);
// The number of attributes and the entry's own dictionary (not a copy: it stays the entry's
// and goes when the entry's attributes are replaced or freed, or the entry or set goes). An
// entry without attributes fails with the dictionary's 0x70000001.
int UploadEntryGetAttributes(const UploadSet* set, std::uint32_t index, std::uint32_t* count,
                             DictApi** attributes, ErrorRecord* err);
// Replaces the entry's attributes with a copy of `attributes` (none for null); on failure the
// entry keeps the ones it had.
int UploadEntrySetAttributes(UploadSet* set, std::uint32_t index, const DictApi* attributes,
                             ErrorRecord* err);
int UploadEntryFreeAttributes(UploadSet* set, std::uint32_t index, ErrorRecord* err);

// The entry's dictionary or null, for the owner of a handle that names it; records nothing.
DictApi* UploadEntryAttributesOf(const UploadSet* set, std::uint32_t index);
