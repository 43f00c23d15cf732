// The operations on a product's update items (units 0x2005 for the list, 0x2006 for the item
// accessors): what the application reads and sets on the items the last update response left,
// named by the product and an item index, and the evaluation of their conditions.
//
// Every public operation takes (client, product, item index, ..., record), clears the record
// on entry and returns 1 or 0; client and product are required (0x70000001). The item is found
// through the product's list: an index at or past the count, or an empty slot, is 0x60000006;
// a product without a list fails with no error code. Texts handed out are new copies (tracked
// heap) that the caller frees; out pointers are set to none first.
#pragma once

#include <cstdint>

#include "client/records.h"

struct ByteBuffer;
struct CondFacts;
struct ErrorRecord;

// The item at `index` of the product's list, still the list's. Records 0x60000006 for a bad
// index; nothing when the product has no list. Does not clear the record.
int ItemFind(UpdateClient* client, Product* product, std::uint32_t index, UpdateItem** out,
             ErrorRecord* err);

// The item count of the product's list; no list: 0 with no error code.
int UpdateListGetCount(UpdateClient* client, Product* product, std::uint32_t* out,
                       ErrorRecord* err);
// Frees the product's list and its items; a product without a list is a success.
int UpdateListFree(UpdateClient* client, Product* product, ErrorRecord* err);

// A copy of readable property `field` (0-32; above: 0x70000001). An empty property gives 0
// with *out null and no error.
int UpdateItemGetField(UpdateClient* client, Product* product, std::uint32_t index,
                       std::uint32_t field, char** out, ErrorRecord* err);
// Replaces property 1, or the hidden flag 24, which is then written to the product's profile
// (HIDDENMESSAGES for messages, HIDDENUPDATES for updates, named after the item id; the
// write's own result is not looked at). An empty value clears the property. Another field, or
// a null value, is 0x70000001; the hidden flag of an item that is neither kind fails with no
// error code, after the text was replaced.
int UpdateItemSetField(UpdateClient* client, Product* product, std::uint32_t index,
                       std::uint32_t field, const char* value, ErrorRecord* err);
// 1 for a message ('M' first), 0 for an update ('U'), 2 for anything else or no kind.
int UpdateItemGetKind(UpdateClient* client, Product* product, std::uint32_t index,
                      std::uint32_t* out, ErrorRecord* err);
// The item type when its text reads as 1-11, else 0; an item without a type gives result 0.
int UpdateItemGetType(UpdateClient* client, Product* product, std::uint32_t index,
                      std::uint32_t* out, ErrorRecord* err);
// Property 25 with its folder keyword expanded for the product's platform. No path, a
// keyword that does not resolve and a result with a ".." component give result 0.
int UpdateItemGetExpandedPath(UpdateClient* client, Product* product, std::uint32_t index,
                              char** out, ErrorRecord* err);

// The script conditions deferred to the application, by index j within the item.
int UpdateItemGetScriptCondCount(UpdateClient* client, Product* product, std::uint32_t index,
                                 std::uint32_t* out, ErrorRecord* err);
// Copies of condition j's keyword and texts; j past the count, or a condition without a
// first or second text, is 0x70000001. The third is copied when present.
int UpdateItemGetScriptCond(UpdateClient* client, Product* product, std::uint32_t index,
                            std::uint32_t j, char** keyword, char** first, char** second,
                            char** third, ErrorRecord* err);
int UpdateItemSetScriptCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                                  std::uint32_t j, std::uint32_t result, ErrorRecord* err);
// The combined result of the item's conditions as their results stand (1 without any).
int UpdateItemGetCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                            std::uint32_t* out, ErrorRecord* err);

// The file steps of an item (client/file_checks.h) over its texts, with unit 0x2006: the
// downloaded file against the item's signature kind and expected value; the installer; the
// item's file-synchronisation manifest (type 11) and its entries, whose readers answer 0 with
// nothing recorded while the item holds no manifest; the item's status report.
int UpdateItemVerifyFile(UpdateClient* client, Product* product, std::uint32_t index,
                         const char* path, ErrorRecord* err);
int UpdateItemRunInstaller(UpdateClient* client, Product* product, std::uint32_t index,
                           const char* program, const char* arguments, std::uint32_t* outcome,
                           ErrorRecord* err);
// The total size stays the manifest's, valid until the manifest or the list is freed.
int UpdateItemLoadManifest(UpdateClient* client, Product* product, std::uint32_t index,
                           const char* path, std::uint32_t* count, const ByteBuffer** total,
                           ErrorRecord* err);
// The size stays the entry's.
int UpdateManifestGetEntryPath(UpdateClient* client, Product* product, std::uint32_t index,
                               std::uint32_t entry, char** path, const ByteBuffer** size,
                               ErrorRecord* err);
int UpdateManifestGetEntryDigest(UpdateClient* client, Product* product, std::uint32_t index,
                                 std::uint32_t entry, std::uint32_t* kind, std::uint32_t* length,
                                 std::uint8_t** digest, ErrorRecord* err);
// The entry's extra text, else the item's property 7.
int UpdateManifestGetEntryExtra(UpdateClient* client, Product* product, std::uint32_t index,
                                std::uint32_t entry, std::uint32_t* flag, char** extra,
                                ErrorRecord* err);
// The signed 0x4010 report of the item (its id and property 31) for `event` and `status`.
int UpdateBuildStatusReport(UpdateClient* client, Product* product, std::uint32_t index,
                            std::uint32_t event, std::uint32_t status, ByteBuffer** out,
                            ErrorRecord* err);

// Gives each condition of a newly read item its result and returns the combined one: 1 for
// an item without conditions. Script keywords ("WIN-VBSCRIPT", "LUA-SCRIPT") are deferred to
// the application and count as met until it stores its result; the file-synchronisation
// keywords are met; every other keyword is evaluated against `facts` when given (read once
// for a whole response), else against the product (CondEvaluate). `position` is the item's
// place in the response.
int ItemEvaluateConditions(UpdateItem* item, std::uint32_t position, Product* product,
                           UpdateClient* client, const CondFacts* facts, ErrorRecord* err);
// The hidden flags the product's profile holds (HIDDENMESSAGES, HIDDENUPDATES), read in one
// pass for a whole response.
struct ItemHiddenFlags {
  XmlStoreGroupList* groups;  // owned; null when the profile could not be read
  // Into the groups' results, sorted by name (first in the store first among equal names).
  const XmlStoreResult** messages;  // owned array
  std::uint32_t message_count;
  const XmlStoreResult** updates;  // owned array
  std::uint32_t update_count;
};
// Reads the flags into *flags (zero-filled first). A profile that cannot be read hides nothing;
// nothing is recorded.
void ItemHiddenFlagsRead(Product* product, UpdateClient* client, ItemHiddenFlags* flags);
void ItemHiddenFlagsFree(ItemHiddenFlags* flags);
// The hidden flag of a newly read item: "1" when the flags hold "1" under its id for its kind
// ('M' messages, 'U' updates), else "0".
int ItemApplyHidden(const ItemHiddenFlags* flags, UpdateItem* item, ErrorRecord* err);
