// The words of the reference for application developers (docs/api.md, whose opcode reference
// tools/api_reference writes from the rows): what each opcode does, the names of its fields,
// the title of each family and the name of each handle kind. What the reference says of a
// field besides its name (wire type, handle kind, role) and of the lock comes from the row.
// tools/api_reference stops the build when an opcode has no note, a note names more or fewer
// fields than its row has, a family has no title or a handle kind no name.
#pragma once

#include <string_view>

#include "api/opcodes.h"
#include "session/handle_registry.h"

namespace tzv {

// Field names are separated by "; ", in wire order. The error record, the ok field and the
// constant fields are named by the reference and left out here.
struct OpcodeNote {
  Opcode opcode;
  std::string_view summary;
  std::string_view request;
  std::string_view reply;
};

// In the order in which the reference lists the families.
struct FamilyNote {
  HandlerFamily family;
  std::string_view title;
  std::string_view summary;
};

struct HandleKindNote {
  HandleKind kind;
  std::string_view name;
};

// clang-format off
inline constexpr FamilyNote kFamilyNotes[] = {
    {HandlerFamily::kError, "Error records",
     "An error record receives the failure of every operation that takes one; these opcodes "
     "create it, read it and set errors on it."},
    {HandlerFamily::kSession, "Session settings and counters",
     "The session's storage folder and custom host id, its handle count, heap counters and the "
     "library's version."},
    {HandlerFamily::kIdentity, "Publisher identity",
     "The identity blob the publisher's server issues (docs/identity.md): it signs every "
     "request and verifies every response."},
    {HandlerFamily::kClient, "Update client and products",
     "One update client per application and its registered products, kept in \"update.xml\" "
     "and \"productconfig.xml\"."},
    {HandlerFamily::kItem, "Update check and items",
     "The update-check request, the server's response and the items it leaves on the product, "
     "named by the product and an item index."},
    {HandlerFamily::kProfile, "Product profile",
     "The product's targeting attributes in named groups, sent to the server in attribute "
     "messages and with every update check."},
    {HandlerFamily::kUsage, "Usage data",
     "Usage-data records of named entries, sent at once or kept in the product's usage-data "
     "stores and sent in batches."},
    {HandlerFamily::kServerError, "Server error lists",
     "Lists that collect the error details of the server responses they are handed with."},
    {HandlerFamily::kUpload, "Uploads",
     "Sets of local files to upload, with their texts and attribute dictionaries; an entry is "
     "named by its set and an index."},
    {HandlerFamily::kDict, "Dictionaries",
     "Dictionaries of named texts (value type 1) and numbers (value type 2), in the order "
     "added; they carry the attributes of upload entries."},
    {HandlerFamily::kScriptCondition, "Script conditions",
     "Runs an item's script condition for the application."},
    {HandlerFamily::kUnserved, "Without an operation",
     "Opcodes that answer status 5."},
};

inline constexpr HandleKindNote kHandleKindNotes[] = {
    {kHandleErrorRecord, "error record"},
    {kHandleIdentity, "publisher identity"},
    {kHandleUpdateClient, "update client"},
    {kHandleProduct, "product"},
    {kHandleUsageRecord, "usage-data record"},
    {kHandleServerErrorList, "server error list"},
    {kHandleUploadSet, "upload set"},
    {kHandleDictionary, "dictionary"},
};

inline constexpr OpcodeNote kOpcodeNotes[] = {
    {Opcode::kErrCreate,
     "Creates an error record with room for that many bytes of extra data (0 for none).",
     "extra-data capacity", "record"},
    {Opcode::kErrDestroy, "Destroys an error record.", "record to destroy", ""},
    {Opcode::kErrGetCode, "The code of the error the record holds, 0 for none; 0x70000001 for "
     "handle 0.", "record", "code"},
    {Opcode::kErrGetClass, "The class of that code: 0 no error, 1 public or update client "
     "(0x70xxxxxx, 0x60xxxxxx), 2 internal (0x72xxxxxx), 3 other, 4 platform call "
     "(0x73xxxxxx); -1 for handle 0.", "record", "class"},
    {Opcode::kErrGetSubCode, "The sub-code, as a rule the system error of the failed call; -1 "
     "for handle 0.", "record", "sub-code"},
    {Opcode::kErrGetLocation, "Where the error was raised: `unit << 16 | line`; -1 for handle 0.",
     "record", "location"},
    {Opcode::kErrGetData, "The extra data the record holds.", "record", "extra data"},
    {Opcode::kErrGetDataLength, "The number of extra-data bytes the record holds.", "record",
     "extra-data length"},
    {Opcode::kErrGetLine, "The line id, the low half of the location; 0 for handle 0.",
     "record", "line"},
    {Opcode::kErrGetUnit, "The source unit, the high half of the location; 0 for handle 0.",
     "record", "unit"},
    {Opcode::kErrSerialize, "The record as text: \"[1,7E2,2,1\" (fixed), then \"[code,sub-code,location]\" "
     "for the error and for each earlier one it pushed down, newest first (\",length,text\" "
     "before the \"]\" of an error with a text), then \"]\"; numbers in upper-case "
     "hexadecimal. No text for handle 0.", "record", "text"},
    {Opcode::kIdentityCreate, "Reads the publisher identity blob that the publisher's server "
     "issued, and names the session's publisher after it.", "identity blob", "identity"},
    {Opcode::kIdentityDestroy, "Destroys an identity; one that a client has attached is "
     "refused with 0x70000031 and stays.", "identity to destroy", ""},
    {Opcode::kIdentityGetVendorName, "The identity's publisher name; no text for handle 0.",
     "identity", "publisher name"},
    {Opcode::kIdentityGetState, "What the blob holds besides its keys: 1 nothing, 2 a tag-162 "
     "element, 3 a tag-109 element; 0 for handle 0.", "identity", "state"},
    {Opcode::kErrSetCallout, "Sets a platform-call error, pushing down the one held: a code "
     "without all bits of 0x73000000 is stored as 0x70000041, a unit without bit 0x4000 makes "
     "it 0x70000042.", "record; code; sub-code; unit; line", ""},
    {Opcode::kErrSetCalloutWithData, "As 0x0f, and keeps as much of the data as the record has "
     "room for.", "record; code; sub-code; unit; line; extra data", ""},
    {Opcode::kErrSetRaw, "Sets an error of the application's own, unchecked, pushing down the "
     "one held.", "record; code; sub-code; location", ""},
    {Opcode::kErrSetRawWithData, "As 0x11, and keeps as much of the data as the record has room "
     "for.", "record; code; sub-code; location; extra data", ""},
    {Opcode::kClientCreate, "Creates the update client: opens \"update.xml\", reads the OS "
     "version and takes the host id stored there, else the session's custom host id (0x84), "
     "else the first physical network adapter's address; fails when there is none of them.",
     "", "client"},
    {Opcode::kClientDestroy, "Destroys the client; its identity and products stay.",
     "client to destroy", ""},
    {Opcode::kClientGetHostId, "The client's host id, `<type>:<text>`: type 8 the custom host id, "
     "type 3 an adapter address.", "client", "host id"},
    {Opcode::kClientGetOsVersion, "The OS version text the client sends.", "client",
     "OS version"},
    {Opcode::kClientSetIdentity, "Attaches the identity that signs the client's requests and "
     "verifies the responses; it cannot be destroyed while attached.", "client; identity", ""},
    {Opcode::kReserved18, "Has no operation.", "", ""},
    {Opcode::kClientSetAttribute, "Writes an attribute of a group of the client configuration.",
     "client; group; attribute; value", ""},
    {Opcode::kClientGetAttribute, "Reads an attribute of the client configuration; a missing "
     "one fails.", "client; group; attribute", "value"},
    {Opcode::kProductOpen, "Opens a product registered before; one that is not fails with "
     "0x6000000F.", "client; product code", "product"},
    {Opcode::kProductDestroy, "Destroys the product object; its registration stays.",
     "product to destroy; client", ""},
    {Opcode::kProductGetCode, "The product code as registered: its letters a-f in upper case, every "
     "other byte as given.", "product",
     "product code"},
    {Opcode::kProductSetVersion, "Sets the product's version; it is stored with the next "
     "attribute write.", "product; version", ""},
    {Opcode::kProductGetVersion, "The product's version.", "product", "version"},
    {Opcode::kProductSetLanguage, "Sets the product's language: four characters that read as a "
     "non-zero decimal number (else 0x60000001); no text sets \"1033\".", "product; language",
     ""},
    {Opcode::kProductGetLanguage, "The product's language, \"1033\" when none is set.", "product",
     "language"},
    {Opcode::kProductSetPlatform, "Sets the product's platform; no text sets the machine's.",
     "product; platform", ""},
    {Opcode::kProductGetPlatform, "The product's platform, the machine's (\"WIN64\") when none "
     "is set.", "product", "platform"},
    {Opcode::kProductRegister, "Registers the product on the client, or opens it when it is "
     "registered with the same values; a stored version, platform or language that differs "
     "refuses it with 0x6000000C, 0x6000000E or 0x6000000D. No language is \"1033\", no "
     "platform the machine's.", "client; product code; version; language; platform",
     "product"},
    {Opcode::kProductUnregister, "Removes the product's registration, then destroys the "
     "product; when that fails the product and its handle stay.", "product to unregister; client",
     ""},
    {Opcode::kProductSetAttribute, "Writes an attribute of one of the product's groups of "
     "\"productconfig.xml\".", "product; group; attribute; value", ""},
    {Opcode::kProductGetAttribute, "Reads an attribute of the product's groups; a missing one "
     "fails.", "product; group; attribute", "value"},
    {Opcode::kProductSetServer, "Sets the update server's address.", "product; address", ""},
    {Opcode::kProductGetServer, "The update server's address.", "product", "address"},
    {Opcode::kUpdateItemGetKind, "Whether an item is an update (0), a message (1) or neither "
     "(2).", "client; product; item index", "kind"},
    {Opcode::kUpdateItemGetType, "The item type, 1 to 11 (10: no installer to run, 11: file "
     "synchronisation); 0 when its text is not one.", "client; product; item index",
     "item type"},
    {Opcode::kUpdateItemGetExpandedPath, "The item's path (field 25) with its folder keyword "
     "expanded; no path, a keyword that does not expand and a \"..\" component answer ok 0.",
     "client; product; item index", "path"},
    {Opcode::kUpdateItemSetField, "Replaces field 1 (the title) or field 24 (the hidden flag, "
     "\"1\" or \"0\", also written to the profile); no text clears it.",
     "client; product; item index; field; value", ""},
    {Opcode::kUpdateItemGetField, "A field of the item, 0 to 32 (docs/identity.md lists the "
     "tag of each); an empty field answers ok 0 with nothing recorded.",
     "client; product; item index; field", "value"},
    {Opcode::kUpdateItemRunInstaller, "Starts the downloaded installer in its folder and waits "
     "for it: the outcome is its exit code, 16384 for 0, 16393 when it cannot start; an item "
     "of type 10 starts nothing.", "client; product; item index; program; arguments",
     "outcome"},
    {Opcode::kUpdateItemLoadManifest, "Loads the file-synchronisation manifest of an item of "
     "type 11 from the downloaded file.", "client; product; item index; manifest file",
     "number of entries; total size (big-endian bytes)"},
    {Opcode::kUpdateManifestGetEntryPath, "The path and size of a manifest entry.",
     "client; product; item index; entry index", "path; size (big-endian bytes)"},
    {Opcode::kUpdateManifestGetEntryDigest, "The digest of a manifest entry.",
     "client; product; item index; entry index", "digest kind (0 MD5, 1 SHA-1); digest"},
    {Opcode::kUpdateManifestGetEntryExtra, "The flag and extra text of a manifest entry (the "
     "item's field 7 when it has none).", "client; product; item index; entry index",
     "flag; extra text"},
    {Opcode::kUpdateFileMatchesDigest, "Checks a downloaded file against a digest (kind 0 MD5, "
     "1 SHA-1); a file that does not match is deleted.",
     "client; product; file; digest kind; digest", ""},
    {Opcode::kUpdateBuildStatusReport, "The signed status report (message 0x4010) of an item, "
     "for the application to send: event 8 is \"received\"; status 0 is success, 9 to 12 "
     "report 0x4009 to 0x400C.", "client; product; item index; event; status",
     "status report"},
    {Opcode::kUpdateItemVerifyFile, "Checks a downloaded file against the item's signature kind "
     "(field 20) and expected digest or signer (field 21).", "client; product; item index; file",
     ""},
    {Opcode::kUpdateBuildCheckRequest, "The signed update-check request, for the application to "
     "send to its server.", "product; client", "request"},
    {Opcode::kUpdateProcessResponse, "Reads the server's response: the offered items whose "
     "conditions this machine meets become the product's item list, and the receipt reports "
     "to send back are answered. A list still there refuses it with 0x60000010 unless replace "
     "is not 0.", "product; client; response; replace; server error list",
     "status; status reports"},
    {Opcode::kUpdateListFree, "Frees the product's item list.", "client; product", ""},
    {Opcode::kUpdateListGetCount, "The number of items in the product's list.", "client; product",
     "number of items"},
    {Opcode::kInstrSetMaxSize, "Sets the largest size of the product's usage-data store files "
     "(0: no limit); it is kept in the profile.", "product; client; maximum size", ""},
    {Opcode::kInstrStoreGetCount, "The size of a usage-data store's file and its number of "
     "records; no name or an empty one is the store without a name, and a store with nothing "
     "stored answers 0 and 0.", "product; client; store name",
     "file size; number of records"},
    {Opcode::kInstrRecordCreate, "Creates a usage-data record, stamped with the current UTC "
     "time, with three texts of the caller's (each needed; an empty one will do).", "product; client; text 1; text 2; text 3",
     "usage record"},
    {Opcode::kInstrRecordDestroy, "Destroys a usage-data record, stored or not.",
     "usage record to destroy", ""},
    {Opcode::kInstrRecordStore, "Appends the record to a usage-data store of the product; one "
     "that would make the file larger than the maximum size is refused with 0x60000002.",
     "usage record; product; client; store name", ""},
    {Opcode::kInstrRecordAddEntry, "Adds a named entry of bytes (not empty) and a kind number "
     "(the application's own, sent as it is) to the record.", "usage record; entry name; data; kind", ""},
    {Opcode::kInstrStoreDelete, "Empties and closes a usage-data store.",
     "product; client; store name", ""},
    {Opcode::kInstrBuildRecordRequest, "The signed usage-data request (message 0x4004) of this "
     "one record.", "usage record; product; client", "request"},
    {Opcode::kInstrBuildStoredRequest, "The signed usage-data request of the records at the "
     "front of a store that fit the byte budget (0: all of them); an empty store fails with "
     "0x60000003.", "product; client; store name; byte budget", "request"},
    {Opcode::kInstrAcceptUploadResponse, "Reads the server's status reply to the store's last "
     "request and drops the records that request carried.",
     "product; client; store name; reply; server error list",
     "status; bytes sent; file size left; records dropped"},
    {Opcode::kInstrPeekUploadResponse, "Reads the reply as 0x44 does and drops nothing.",
     "product; client; store name; reply; server error list",
     "status; bytes sent; file size left; records dropped"},
    {Opcode::kProfileDeleteGroup, "Marks every attribute of a profile group deleted.",
     "product; client; group", ""},
    {Opcode::kProfileSetAttribute, "Writes a profile attribute, to be sent with the next "
     "attribute message or update check.", "product; client; group; attribute; value", ""},
    {Opcode::kProfileGetAttribute, "Reads a profile attribute; a deleted one answers ok 0 with "
     "nothing recorded, a missing one fails.", "product; client; group; attribute", "value"},
    {Opcode::kProfileDeleteAttribute, "Marks a profile attribute deleted.",
     "product; client; group; attribute", ""},
    {Opcode::kProfileBuildAttrMessage, "The signed attribute message (0x4005) of every "
     "attribute (all not 0) or of those not sent yet; empty bytes when none qualifies.",
     "product; client; all", "message"},
    {Opcode::kProfileProcessAttrReply, "Reads the server's status reply to the attribute "
     "message; on success the attributes it carried are marked sent.",
     "product; client; reply; server error list", "status"},
    {Opcode::kProfileCreate, "Creates the product's profile and writes the machine attributes "
     "into its group \"Default\"; a profile the product has is kept.", "product; client", ""},
    {Opcode::kProfileSetDisallow, "Sets Disallow (not 0), which keeps the attributes that "
     "identify the machine out of the profile and its messages.", "product; client; disallow",
     ""},
    {Opcode::kProfileGetDisallow, "Whether Disallow is set (1) or not (0).", "product; client",
     "disallow"},
    {Opcode::kProfileBuildRequest, "The signed profile request (message 0x4002).",
     "client; product", "request"},
    {Opcode::kProfileProcessResponse, "Reads the server's profile response, which decides the "
     "system attributes the profile collects; it must verify with the identity.",
     "client; product; response; server error list", ""},
    {Opcode::kSetStorageDirectory, "Sets the folder of the session's store files, which must "
     "exist (the library creates files in it, not the folder); no text (or an empty one) keeps "
     "the stores in the session's memory.", "folder", ""},
    {Opcode::kServerErrorListCreate, "Creates an empty server error list.", "", "list"},
    {Opcode::kServerErrorListDestroy, "Destroys a server error list.", "list to destroy", ""},
    {Opcode::kServerErrorListGetCount, "The number of error details in the list.", "list",
     "number of details"},
    {Opcode::kServerErrorListGetItem, "An error detail of the list.", "list; index",
     "sub-code; text; code"},
    {Opcode::kGetHandleCount, "The number of handles registered in this session.", "",
     "handles"},
    {Opcode::kTrackedGetBytesInUse, "The bytes in use on the library's heap, in the whole "
     "process.", "", "bytes"},
    {Opcode::kTrackedGetPeakBytes, "The most bytes ever in use on the library's heap, in the "
     "whole process.", "", "bytes"},
    {Opcode::kErrGetSummary, "The class, code, sub-code, location, unit and line of 0x03, 0x02, "
     "0x04, 0x05, 0x09 and 0x08 in one reply.", "record",
     "class; code; sub-code; location; unit; line"},
    {Opcode::kGetSessionBytesInUse, "The bytes this session has in use on the library's heap.",
     "", "bytes"},
    {Opcode::kGetSessionPeakBytes, "The most bytes this session ever had in use.", "", "bytes"},
    {Opcode::kGetLibraryVersion, "The library's version.", "",
     "2018; 2; 1; build \"224341\"; build time \"2018.02.15-06.39.42\"; 6"},
    {Opcode::kUploadSetCreate, "Creates an upload set with an entry for one file, whose size it "
     "reads; a missing or empty file is refused with 0x60000012.",
     "client; product; file; text 1; text 2; attributes", "set"},
    {Opcode::kUploadSetDestroy, "Destroys an upload set with its entries.", "set to destroy",
     ""},
    {Opcode::kUploadSetAddEntry, "Adds an entry for another file.",
     "set; file; text 1; text 2; attributes", ""},
    {Opcode::kUploadBuildRequest, "The signed upload request (message 0x4011) of every entry.",
     "set; client; product", "request"},
    {Opcode::kUploadProcessResponse, "Reads the server's answer to the upload request: the "
     "set's status and each entry's result.",
     "set; client; product; response; server error list", "status"},
    {Opcode::kUploadBuildReport, "The signed report of one entry's transfer, with the file's "
     "size when the flag is not 0.", "set; client; product; entry index; text; with size",
     "report"},
    {Opcode::kUploadSetGetStatus, "The set's status from the server's answer, 0 to 2.", "set",
     "status"},
    {Opcode::kUploadSetGetCount, "The number of entries in the set.", "set", "number of entries"},
    {Opcode::kUploadSetRemoveEntry, "Removes an entry; the ones behind it move up.",
     "set; entry index", ""},
    {Opcode::kUploadEntryGetText1, "The entry's first text.", "set; entry index", "text 1"},
    {Opcode::kUploadEntryGetPath, "The entry's file path.", "set; entry index", "file"},
    {Opcode::kUploadEntryGetResult, "The entry's second text and the server's result text.",
     "set; entry index", "text 2; result text"},
    {Opcode::kUploadEntryGetResultCode, "The server's result code for the entry.",
     "set; entry index", "result code"},
    {Opcode::kUploadEntryGetAttributes, "The number of the entry's attributes and a borrowed "
     "handle of its own dictionary, which goes with the entry's attributes.", "set; entry index",
     "number of attributes; attributes"},
    {Opcode::kUploadEntrySetAttributes, "Replaces the entry's attributes with a copy of the "
     "dictionary (handle 0: none).", "set; entry index; attributes", ""},
    {Opcode::kUploadEntryFreeAttributes, "Frees the entry's attributes.", "set; entry index",
     ""},
    {Opcode::kDictApiCreate, "Creates an empty dictionary.", "", "dictionary"},
    {Opcode::kDictApiDestroy, "Destroys a dictionary; a borrowed handle is refused with status "
     "8.", "dictionary to destroy", ""},
    {Opcode::kDictApiAddU32, "Adds a number under a new key (0x70000015 when it is there).",
     "dictionary; key; number", ""},
    {Opcode::kDictApiAddString, "Adds a text under a new key (0x70000015 when it is there).",
     "dictionary; key; text", ""},
    {Opcode::kDictApiGetU32At, "The key and number of an item.", "dictionary; index",
     "key; number"},
    {Opcode::kDictApiGetStringAt, "The key and text of an item.", "dictionary; index",
     "key; text"},
    {Opcode::kDictApiGetU32, "The number under a key.", "dictionary; key", "number"},
    {Opcode::kDictApiGetString, "The text under a key.", "dictionary; key", "text"},
    {Opcode::kDictApiSetU32, "Replaces the number under a key.", "dictionary; key; number", ""},
    {Opcode::kDictApiSetString, "Replaces the text under a key.", "dictionary; key; text", ""},
    {Opcode::kDictApiGetTypeAt, "The value type of an item: 1 text, 2 number.",
     "dictionary; index", "value type"},
    {Opcode::kDictApiGetType, "The value type under a key: 1 text, 2 number.", "dictionary; key",
     "value type"},
    {Opcode::kDictApiRemoveAt, "Removes an item.", "dictionary; index", ""},
    {Opcode::kDictApiRemove, "Removes the item of a key.", "dictionary; key", ""},
    {Opcode::kDictApiGetCount, "The number of items.", "dictionary", "number of items"},
    {Opcode::kDictApiContains, "Whether the key is there (1) or not (0).", "dictionary; key",
     "present"},
    {Opcode::kUpdateItemGetScriptCondCount, "The number of the item's script conditions, left "
     "for the application to evaluate.", "client; product; item index", "number of conditions"},
    {Opcode::kUpdateItemGetScriptCond, "A script condition of the item, in the order of 0x81's "
     "texts.", "client; product; item index; condition index",
     "keyword; script; function name; argument"},
    {Opcode::kUpdateItemSetScriptCondResult, "Stores the application's result of a script "
     "condition (odd: it holds).", "client; product; item index; condition index; result", ""},
    {Opcode::kUpdateItemGetCondResult, "Whether the item's conditions hold (1) or not (0), with "
     "the script results stored so far.", "client; product; item index", "result"},
    {Opcode::kCondEvaluateVbScript, "Runs a \"WIN-VBSCRIPT\" condition: calls the script's "
     "function with the argument. Another keyword answers ok 0 and leaves the error record as "
     "it was.", "keyword; script; function name; argument", "result (1: the condition holds)"},
    {Opcode::kUploadEntryGetName, "The name sent in place of the entry's path.",
     "set; entry index", "name"},
    {Opcode::kUploadEntrySetName, "Sets the name sent in place of the entry's path; no text sends "
     "the path again.", "set; entry index; name", ""},
    {Opcode::kSetCustomHostId, "Sets the session's custom host id, which a client created "
     "afterwards takes (as `8:<text>`) when \"update.xml\" holds none; no text removes it.",
     "host id", ""},
};
// clang-format on

}  // namespace tzv
