// The client's stores (unit 0x400A): the client configuration, the product configuration,
// the product profiles and the usage-data record files, reached through one set of
// operations. Each operation opens the store's file through the session's store
// input/output table (files in the storage directory, or the session's memory files when
// none is set), does its work and closes the file; no file stays open between calls.
//
// Every operation takes the error record last and returns 1 or 0; a missing store (or
// selector) is 0x73000001 with the operation's line. Out pointers are set to none first and
// stay none on failure. The selector stays set between operations. Ids, names and values are
// compared and handed out as the texts that were set, whatever characters XML escapes in them.
//
// A rewrite leaves the file holding either the old or the new contents at every instant,
// also when the process dies, and a store file held by one process makes another wait, so
// that two processes editing one store one after the other both keep their edit.
#pragma once

#include <cstdint>

#include "client/records.h"
#include "client/store_results.h"
#include "services/store/store_types.h"

struct ErrorRecord;

// Opens a store of a client store kind (xml_store_kind::k...; its row in
// services/store/store_types.h gives the file's name and what it holds). Creates the store in
// an empty holder (an existing store is reused with its selector and file name), fills its
// input/output table and, for the XML kinds, writes the bare root element into a missing or
// empty file. An unknown kind is 0x730000a1 (line 10002) and a
// name that makes a file name of more than 255 bytes 0x73000071 (line 10004); both close
// the store. A store whose file size cannot be read is left as it is and fails.
int XmlStoreOpen(XmlStore** store, std::uint32_t kind, const char* name, const char* suffix,
                 ErrorRecord* err);
// With `clear`, empties the file first (a failure makes the result 0); then frees the store
// and empties the holder in every case.
int XmlStoreClose(XmlStore** store, std::uint32_t clear, ErrorRecord* err);
// The size of the store's file; an empty file is deleted, so that a probe leaves none.
int StorageFileSize(XmlStore* store, std::uint32_t* size, ErrorRecord* err);

// Selector setters: a copy of `text` replaces the old value; null clears it.
int XmlStoreSetCollectionName(XmlStore* store, const char* text, ErrorRecord* err);
int XmlStoreSetCollectionId(XmlStore* store, const char* text, ErrorRecord* err);
int XmlStoreSetGroupName(XmlStore* store, const char* text, ErrorRecord* err);
int XmlStoreSetAttributeName(XmlStore* store, const char* text, ErrorRecord* err);
// Record files: the record a read returns and the number of records a delete drops.
int XmlStoreSetRecordPosition(XmlStore* store, std::uint32_t record_index,
                              std::uint32_t records_to_drop, ErrorRecord* err);

// XML stores: the Collection of the selected id (its "name" is written, never compared),
// the Group of the selected name in it, the Attribute of the selected name in that.
// Record files: these four return 1 at once.
int XmlStoreCreateCollection(XmlStore* store, ErrorRecord* err);
int XmlStoreDeleteCollection(XmlStore* store, ErrorRecord* err);
// 1 when the selected Collection exists, else 0x730000a2 (line 10023).
int XmlStoreCollectionExists(XmlStore* store, ErrorRecord* err);
// Every group of the selected Collection; a missing Collection is 0x730000a2 (line 10033).
int XmlStoreListGroups(XmlStore* store, XmlStoreGroupList** out, ErrorRecord* err);

// XML stores: sets the selected attribute to the NUL-terminated `value` (`length` must not be
// 0) as text or, with `cdata`, as a CDATA section, with status 0-3 (1 and 2 are written for a
// new attribute, 0 and 3 are not). Nothing is written when neither value nor status changes,
// nor when the Collection is missing. A value or name that XML text cannot hold is
// 0x730000a4; a document that does not parse is 0x730000a6 and stays as it is.
// Record files: appends a record of the `length` bytes at `value`.
int XmlStoreSetAttribute(XmlStore* store, const char* value, std::uint32_t length,
                         std::uint32_t cdata, std::uint32_t status, ErrorRecord* err);
// XML stores: the selected attribute's text (the concatenation of every matching element's)
// as a new string and its length; status, when asked, by the digit rule ("1" 1, "2" 2,
// anything else 0). Status 2 records 0x730000a5 (line 10083) and still returns 1; no text is
// 0x730000a5 (line 10085).
// Record files: the record at the record index as a new buffer of exactly its data length,
// and its size in the file (data length + 20); the status is not touched.
int XmlStoreGetAttribute(XmlStore* store, char** value, std::uint32_t* length,
                         std::uint32_t* status, ErrorRecord* err);
// XML stores: deletes the deepest selected level (Collection; Group; the group's first
// child of the attribute name); nothing matched is 0x730000a5 (line 10101).
// Record files: drops the first records-to-drop records.
int XmlStoreDelete(XmlStore* store, ErrorRecord* err);
// XML stores: the selected group's attributes that have text; the group name is required
// (line 10051). Record files: a list whose count is the number of records.
int XmlStoreListGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err);
// XML stores: the same list, read from a pass over the whole document, so that a document
// that does not parse, also after the group, fails (0x730000a6, line 10053); a missing
// Collection or group is no failure: the result is 1 with *out null. For a caller that acts
// on what the store holds, as a write would see it. Record files: as XmlStoreListGroup.
int XmlStoreFindGroup(XmlStore* store, XmlStoreResultList** out, ErrorRecord* err);
