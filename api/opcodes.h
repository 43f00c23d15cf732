// The opcodes of the "QDX1" service, one list for the handler rows, the opcode table and the
// tests: X(code, name) for each of 0x00 to 0x84. 0x18 is listed so that every code has a
// name; it never has a handler.
#pragma once

#include <cstdint>
#include <string_view>

// clang-format off
#define ZYK_OPCODES(X) \
  X(0x00, ErrCreate) \
  X(0x01, ErrDestroy) \
  X(0x02, ErrGetCode) \
  X(0x03, ErrGetClass) \
  X(0x04, ErrGetSubCode) \
  X(0x05, ErrGetLocation) \
  X(0x06, ErrGetData) \
  X(0x07, ErrGetDataLength) \
  X(0x08, ErrGetLine) \
  X(0x09, ErrGetUnit) \
  X(0x0a, ErrSerialize) \
  X(0x0b, IdentityCreate) \
  X(0x0c, IdentityDestroy) \
  X(0x0d, IdentityGetVendorName) \
  X(0x0e, IdentityGetState) \
  X(0x0f, ErrSetCallout) \
  X(0x10, ErrSetCalloutWithData) \
  X(0x11, ErrSetRaw) \
  X(0x12, ErrSetRawWithData) \
  X(0x13, ClientCreate) \
  X(0x14, ClientDestroy) \
  X(0x15, ClientGetHostId) \
  X(0x16, ClientGetOsVersion) \
  X(0x17, ClientSetIdentity) \
  X(0x18, Reserved18) \
  X(0x19, ClientSetAttribute) \
  X(0x1a, ClientGetAttribute) \
  X(0x1b, ProductOpen) \
  X(0x1c, ProductDestroy) \
  X(0x1d, ProductGetCode) \
  X(0x1e, ProductSetVersion) \
  X(0x1f, ProductGetVersion) \
  X(0x20, ProductSetLanguage) \
  X(0x21, ProductGetLanguage) \
  X(0x22, ProductSetPlatform) \
  X(0x23, ProductGetPlatform) \
  X(0x24, ProductRegister) \
  X(0x25, ProductUnregister) \
  X(0x26, ProductSetAttribute) \
  X(0x27, ProductGetAttribute) \
  X(0x28, ProductSetServer) \
  X(0x29, ProductGetServer) \
  X(0x2a, UpdateItemGetKind) \
  X(0x2b, UpdateItemGetType) \
  X(0x2c, UpdateItemGetExpandedPath) \
  X(0x2d, UpdateItemSetField) \
  X(0x2e, UpdateItemGetField) \
  X(0x2f, UpdateItemRunInstaller) \
  X(0x30, UpdateItemLoadManifest) \
  X(0x31, UpdateManifestGetEntryPath) \
  X(0x32, UpdateManifestGetEntryDigest) \
  X(0x33, UpdateManifestGetEntryExtra) \
  X(0x34, UpdateFileMatchesDigest) \
  X(0x35, UpdateBuildStatusReport) \
  X(0x36, UpdateItemVerifyFile) \
  X(0x37, UpdateBuildCheckRequest) \
  X(0x38, UpdateProcessResponse) \
  X(0x39, UpdateListFree) \
  X(0x3a, UpdateListGetCount) \
  X(0x3b, InstrSetMaxSize) \
  X(0x3c, InstrStoreGetCount) \
  X(0x3d, InstrRecordCreate) \
  X(0x3e, InstrRecordDestroy) \
  X(0x3f, InstrRecordStore) \
  X(0x40, InstrRecordAddEntry) \
  X(0x41, InstrStoreDelete) \
  X(0x42, InstrBuildRecordRequest) \
  X(0x43, InstrBuildStoredRequest) \
  X(0x44, InstrAcceptUploadResponse) \
  X(0x45, InstrPeekUploadResponse) \
  X(0x46, ProfileDeleteGroup) \
  X(0x47, ProfileSetAttribute) \
  X(0x48, ProfileGetAttribute) \
  X(0x49, ProfileDeleteAttribute) \
  X(0x4a, ProfileBuildAttrMessage) \
  X(0x4b, ProfileProcessAttrReply) \
  X(0x4c, ProfileCreate) \
  X(0x4d, ProfileSetDisallow) \
  X(0x4e, ProfileGetDisallow) \
  X(0x4f, ProfileBuildRequest) \
  X(0x50, ProfileProcessResponse) \
  X(0x51, SetStorageDirectory) \
  X(0x52, ServerErrorListCreate) \
  X(0x53, ServerErrorListDestroy) \
  X(0x54, ServerErrorListGetCount) \
  X(0x55, ServerErrorListGetItem) \
  X(0x56, GetHandleCount) \
  X(0x57, TrackedGetBytesInUse) \
  X(0x58, TrackedGetPeakBytes) \
  X(0x59, ErrGetSummary) \
  X(0x5a, GetSessionBytesInUse) \
  X(0x5b, GetSessionPeakBytes) \
  X(0x5c, GetLibraryVersion) \
  X(0x5d, UploadSetCreate) \
  X(0x5e, UploadSetDestroy) \
  X(0x5f, UploadSetAddEntry) \
  X(0x60, UploadBuildRequest) \
  X(0x61, UploadProcessResponse) \
  X(0x62, UploadBuildReport) \
  X(0x63, UploadSetGetStatus) \
  X(0x64, UploadSetGetCount) \
  X(0x65, UploadSetRemoveEntry) \
  X(0x66, UploadEntryGetText1) \
  X(0x67, UploadEntryGetPath) \
  X(0x68, UploadEntryGetResult) \
  X(0x69, UploadEntryGetResultCode) \
  X(0x6a, UploadEntryGetAttributes) \
  X(0x6b, UploadEntrySetAttributes) \
  X(0x6c, UploadEntryFreeAttributes) \
  X(0x6d, DictApiCreate) \
  X(0x6e, DictApiDestroy) \
  X(0x6f, DictApiAddU32) \
  X(0x70, DictApiAddString) \
  X(0x71, DictApiGetU32At) \
  X(0x72, DictApiGetStringAt) \
  X(0x73, DictApiGetU32) \
  X(0x74, DictApiGetString) \
  X(0x75, DictApiSetU32) \
  X(0x76, DictApiSetString) \
  X(0x77, DictApiGetTypeAt) \
  X(0x78, DictApiGetType) \
  X(0x79, DictApiRemoveAt) \
  X(0x7a, DictApiRemove) \
  X(0x7b, DictApiGetCount) \
  X(0x7c, DictApiContains) \
  X(0x7d, UpdateItemGetScriptCondCount) \
  X(0x7e, UpdateItemGetScriptCond) \
  X(0x7f, UpdateItemSetScriptCondResult) \
  X(0x80, UpdateItemGetCondResult) \
  X(0x81, CondEvaluateVbScript) \
  X(0x82, UploadEntryGetName) \
  X(0x83, UploadEntrySetName) \
  X(0x84, SetCustomHostId)
// clang-format on

namespace tzv {

enum class Opcode : std::uint16_t {
#define ZYK_OPCODE_ENUMERATOR(code, name) k##name = code,
  ZYK_OPCODES(ZYK_OPCODE_ENUMERATOR)
#undef ZYK_OPCODE_ENUMERATOR
};

// One past the highest opcode.
inline constexpr std::uint16_t kOpcodeCount = 0x85;

// The opcode's name without its "Handle" prefix ("ErrCreate"); empty past the list.
constexpr std::string_view OpcodeName(Opcode opcode) {
  switch (opcode) {
#define ZYK_OPCODE_NAME(code, name) \
  case Opcode::k##name:             \
    return #name;
    ZYK_OPCODES(ZYK_OPCODE_NAME)
#undef ZYK_OPCODE_NAME
  }
  return {};
}

constexpr std::uint16_t Code(Opcode opcode) { return static_cast<std::uint16_t>(opcode); }

}  // namespace tzv
