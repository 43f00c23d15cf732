// The opcodes of the "QDX1" service, one list for the handler rows, the opcode table and the
// tests: X(code, name, family) for each of 0x00 to 0x84. The family is where the opcode's row
// stands: Item is kItemHandlers in api/item_handlers.h, ServerError kServerErrorHandlers in
// api/server_error_handlers.h. An opcode of the family Unserved has no row and answers
// status 5: 0x18, listed so that every code has a name. api/opcode_table.cpp stops the build
// when a row stands in another family than its opcode's, or an opcode has none, or two.
#pragma once

#include <cstdint>
#include <string_view>

// clang-format off
#define ZYK_OPCODES(X) \
  X(0x00, ErrCreate, Error) \
  X(0x01, ErrDestroy, Error) \
  X(0x02, ErrGetCode, Error) \
  X(0x03, ErrGetClass, Error) \
  X(0x04, ErrGetSubCode, Error) \
  X(0x05, ErrGetLocation, Error) \
  X(0x06, ErrGetData, Error) \
  X(0x07, ErrGetDataLength, Error) \
  X(0x08, ErrGetLine, Error) \
  X(0x09, ErrGetUnit, Error) \
  X(0x0a, ErrSerialize, Error) \
  X(0x0b, IdentityCreate, Identity) \
  X(0x0c, IdentityDestroy, Identity) \
  X(0x0d, IdentityGetVendorName, Identity) \
  X(0x0e, IdentityGetState, Identity) \
  X(0x0f, ErrSetCallout, Error) \
  X(0x10, ErrSetCalloutWithData, Error) \
  X(0x11, ErrSetRaw, Error) \
  X(0x12, ErrSetRawWithData, Error) \
  X(0x13, ClientCreate, Client) \
  X(0x14, ClientDestroy, Client) \
  X(0x15, ClientGetHostId, Client) \
  X(0x16, ClientGetOsVersion, Client) \
  X(0x17, ClientSetIdentity, Client) \
  X(0x18, Reserved18, Unserved) \
  X(0x19, ClientSetAttribute, Client) \
  X(0x1a, ClientGetAttribute, Client) \
  X(0x1b, ProductOpen, Client) \
  X(0x1c, ProductDestroy, Client) \
  X(0x1d, ProductGetCode, Client) \
  X(0x1e, ProductSetVersion, Client) \
  X(0x1f, ProductGetVersion, Client) \
  X(0x20, ProductSetLanguage, Client) \
  X(0x21, ProductGetLanguage, Client) \
  X(0x22, ProductSetPlatform, Client) \
  X(0x23, ProductGetPlatform, Client) \
  X(0x24, ProductRegister, Client) \
  X(0x25, ProductUnregister, Client) \
  X(0x26, ProductSetAttribute, Client) \
  X(0x27, ProductGetAttribute, Client) \
  X(0x28, ProductSetServer, Client) \
  X(0x29, ProductGetServer, Client) \
  X(0x2a, UpdateItemGetKind, Item) \
  X(0x2b, UpdateItemGetType, Item) \
  X(0x2c, UpdateItemGetExpandedPath, Item) \
  X(0x2d, UpdateItemSetField, Item) \
  X(0x2e, UpdateItemGetField, Item) \
  X(0x2f, UpdateItemRunInstaller, Item) \
  X(0x30, UpdateItemLoadManifest, Item) \
  X(0x31, UpdateManifestGetEntryPath, Item) \
  X(0x32, UpdateManifestGetEntryDigest, Item) \
  X(0x33, UpdateManifestGetEntryExtra, Item) \
  X(0x34, UpdateFileMatchesDigest, Item) \
  X(0x35, UpdateBuildStatusReport, Item) \
  X(0x36, UpdateItemVerifyFile, Item) \
  X(0x37, UpdateBuildCheckRequest, Item) \
  X(0x38, UpdateProcessResponse, Item) \
  X(0x39, UpdateListFree, Item) \
  X(0x3a, UpdateListGetCount, Item) \
  X(0x3b, InstrSetMaxSize, Usage) \
  X(0x3c, InstrStoreGetCount, Usage) \
  X(0x3d, InstrRecordCreate, Usage) \
  X(0x3e, InstrRecordDestroy, Usage) \
  X(0x3f, InstrRecordStore, Usage) \
  X(0x40, InstrRecordAddEntry, Usage) \
  X(0x41, InstrStoreDelete, Usage) \
  X(0x42, InstrBuildRecordRequest, Usage) \
  X(0x43, InstrBuildStoredRequest, Usage) \
  X(0x44, InstrAcceptUploadResponse, Usage) \
  X(0x45, InstrPeekUploadResponse, Usage) \
  X(0x46, ProfileDeleteGroup, Profile) \
  X(0x47, ProfileSetAttribute, Profile) \
  X(0x48, ProfileGetAttribute, Profile) \
  X(0x49, ProfileDeleteAttribute, Profile) \
  X(0x4a, ProfileBuildAttrMessage, Profile) \
  X(0x4b, ProfileProcessAttrReply, Profile) \
  X(0x4c, ProfileCreate, Profile) \
  X(0x4d, ProfileSetDisallow, Profile) \
  X(0x4e, ProfileGetDisallow, Profile) \
  X(0x4f, ProfileBuildRequest, Profile) \
  X(0x50, ProfileProcessResponse, Profile) \
  X(0x51, SetStorageDirectory, Session) \
  X(0x52, ServerErrorListCreate, ServerError) \
  X(0x53, ServerErrorListDestroy, ServerError) \
  X(0x54, ServerErrorListGetCount, ServerError) \
  X(0x55, ServerErrorListGetItem, ServerError) \
  X(0x56, GetHandleCount, Session) \
  X(0x57, TrackedGetBytesInUse, Session) \
  X(0x58, TrackedGetPeakBytes, Session) \
  X(0x59, ErrGetSummary, Error) \
  X(0x5a, GetSessionBytesInUse, Session) \
  X(0x5b, GetSessionPeakBytes, Session) \
  X(0x5c, GetLibraryVersion, Session) \
  X(0x5d, UploadSetCreate, Upload) \
  X(0x5e, UploadSetDestroy, Upload) \
  X(0x5f, UploadSetAddEntry, Upload) \
  X(0x60, UploadBuildRequest, Upload) \
  X(0x61, UploadProcessResponse, Upload) \
  X(0x62, UploadBuildReport, Upload) \
  X(0x63, UploadSetGetStatus, Upload) \
  X(0x64, UploadSetGetCount, Upload) \
  X(0x65, UploadSetRemoveEntry, Upload) \
  X(0x66, UploadEntryGetText1, Upload) \
  X(0x67, UploadEntryGetPath, Upload) \
  X(0x68, UploadEntryGetResult, Upload) \
  X(0x69, UploadEntryGetResultCode, Upload) \
  X(0x6a, UploadEntryGetAttributes, Upload) \
  X(0x6b, UploadEntrySetAttributes, Upload) \
  X(0x6c, UploadEntryFreeAttributes, Upload) \
  X(0x6d, DictApiCreate, Dict) \
  X(0x6e, DictApiDestroy, Dict) \
  X(0x6f, DictApiAddU32, Dict) \
  X(0x70, DictApiAddString, Dict) \
  X(0x71, DictApiGetU32At, Dict) \
  X(0x72, DictApiGetStringAt, Dict) \
  X(0x73, DictApiGetU32, Dict) \
  X(0x74, DictApiGetString, Dict) \
  X(0x75, DictApiSetU32, Dict) \
  X(0x76, DictApiSetString, Dict) \
  X(0x77, DictApiGetTypeAt, Dict) \
  X(0x78, DictApiGetType, Dict) \
  X(0x79, DictApiRemoveAt, Dict) \
  X(0x7a, DictApiRemove, Dict) \
  X(0x7b, DictApiGetCount, Dict) \
  X(0x7c, DictApiContains, Dict) \
  X(0x7d, UpdateItemGetScriptCondCount, Item) \
  X(0x7e, UpdateItemGetScriptCond, Item) \
  X(0x7f, UpdateItemSetScriptCondResult, Item) \
  X(0x80, UpdateItemGetCondResult, Item) \
  X(0x81, CondEvaluateVbScript, ScriptCondition) \
  X(0x82, UploadEntryGetName, Upload) \
  X(0x83, UploadEntrySetName, Upload) \
  X(0x84, SetCustomHostId, Session)
// clang-format on

// The handler families, one a line; each but Unserved is a header of rows.
// clang-format off
#define ZYK_HANDLER_FAMILIES(X) \
  X(Client) \
  X(Dict) \
  X(Error) \
  X(Identity) \
  X(Item) \
  X(Profile) \
  X(ScriptCondition) \
  X(ServerError) \
  X(Session) \
  X(Upload) \
  X(Usage)
// clang-format on

namespace tzv {

enum class Opcode : std::uint16_t {
#define ZYK_OPCODE_ENUMERATOR(code, name, family) k##name = code,
  ZYK_OPCODES(ZYK_OPCODE_ENUMERATOR)
#undef ZYK_OPCODE_ENUMERATOR
};

enum class HandlerFamily : std::uint8_t {
#define ZYK_FAMILY_ENUMERATOR(family) k##family,
  ZYK_HANDLER_FAMILIES(ZYK_FAMILY_ENUMERATOR)
#undef ZYK_FAMILY_ENUMERATOR
  kUnserved,
};

// One past the highest opcode.
inline constexpr std::uint16_t kOpcodeCount = 0x85;

// The opcode's name without its "Handle" prefix ("ErrCreate"); empty past the list.
constexpr std::string_view OpcodeName(Opcode opcode) {
  switch (opcode) {
#define ZYK_OPCODE_NAME(code, name, family) \
  case Opcode::k##name:                     \
    return #name;
    ZYK_OPCODES(ZYK_OPCODE_NAME)
#undef ZYK_OPCODE_NAME
  }
  return {};
}

// The family whose header holds the opcode's row; kUnserved past the list.
constexpr HandlerFamily FamilyOf(Opcode opcode) {
  switch (opcode) {
#define ZYK_OPCODE_FAMILY(code, name, family) \
  case Opcode::k##name:                       \
    return HandlerFamily::k##family;
    ZYK_OPCODES(ZYK_OPCODE_FAMILY)
#undef ZYK_OPCODE_FAMILY
  }
  return HandlerFamily::kUnserved;
}

constexpr std::uint16_t Code(Opcode opcode) { return static_cast<std::uint16_t>(opcode); }

}  // namespace tzv
