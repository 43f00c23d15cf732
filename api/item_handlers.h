// Handler rows of the update items: what the application reads and sets on the items of the
// last update response, named by the product and an item index. None holds the session lock.
#pragma once

#include <cstdint>

#include "api/handler_frame.h"
#include "client/file_checks.h"
#include "client/items.h"
#include "client/records.h"
#include "client/update_check.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "services/message/server_error.h"

namespace tzv {

namespace item_handlers {

// Bytes the operation made for the caller (a manifest entry's digest): freed once written. No
// bytes are a field of length 0.
struct OwnedBytes {
  static constexpr FieldShape kShape{kFieldBlob, FieldRole::kValue};
  struct Slot {
    std::uint8_t* data;
    std::uint32_t length;
  };
  static void Write(TLVWriter& writer, const Slot& bytes, CallContext&) {
    writer.WriteBlob(bytes.data, bytes.data != nullptr ? bytes.length : 0);
  }
  static void Free(Slot& bytes) { TrackedFree(bytes.data); }
};

// Bytes a manifest keeps, as a view; none is a field of length 0.
inline ByteView Kept(const ByteBuffer* buffer) {
  return {BufferGetData(buffer), BufferGetLength(buffer)};
}

inline int LoadManifest(UpdateClient* client, Product* product, std::uint32_t index,
                        const char* path, std::uint32_t* count, ByteView* total, ErrorRecord* err) {
  const ByteBuffer* size = nullptr;
  const int ok = UpdateItemLoadManifest(client, product, index, path, count, &size, err);
  *total = Kept(size);
  return ok;
}

inline int EntryPath(UpdateClient* client, Product* product, std::uint32_t index,
                     std::uint32_t entry, char** path, ByteView* size, ErrorRecord* err) {
  const ByteBuffer* bytes = nullptr;
  const int ok = UpdateManifestGetEntryPath(client, product, index, entry, path, &bytes, err);
  *size = Kept(bytes);
  return ok;
}

// The digest's length before its bytes.
inline int EntryDigest(UpdateClient* client, Product* product, std::uint32_t index,
                       std::uint32_t entry, std::uint32_t* kind, OwnedBytes::Slot* digest,
                       ErrorRecord* err) {
  return UpdateManifestGetEntryDigest(client, product, index, entry, kind, &digest->length,
                                      &digest->data, err);
}

inline int EntryExtra(UpdateClient* client, Product* product, std::uint32_t index,
                      std::uint32_t entry, std::int32_t* flag, char** extra, ErrorRecord* err) {
  std::uint32_t value = 0;
  const int ok = UpdateManifestGetEntryExtra(client, product, index, entry, &value, extra, err);
  *flag = static_cast<std::int32_t>(value);
  return ok;
}

// The digest's length before its bytes.
inline int FileMatchesDigest(UpdateClient* client, Product* product, const char* path,
                             std::uint32_t kind, const std::uint8_t* digest, std::uint32_t length,
                             ErrorRecord* err) {
  return UpdateFileMatchesDigest(client, product, path, kind, length, digest, err);
}

// The outputs before the server error list.
inline int ProcessResponse(Product* product, UpdateClient* client, const std::uint8_t* response,
                           std::uint32_t length, std::int32_t replace, ServerErrorList* errors,
                           std::int32_t* status, ByteBuffer** reports, ErrorRecord* err) {
  std::uint32_t number = 0;
  const int ok =
      UpdateProcessResponse(product, client, response, length, static_cast<std::uint32_t>(replace),
                            &number, reports, errors, err);
  *status = static_cast<std::int32_t>(number);
  return ok;
}

// The combined result travels as its low 8 bits.
inline int GetCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                         std::uint8_t* result, ErrorRecord* err) {
  std::uint32_t combined = 0;
  const int ok = UpdateItemGetCondResult(client, product, index, &combined, err);
  *result = static_cast<std::uint8_t>(combined);
  return ok;
}

}  // namespace item_handlers

// clang-format off
inline constexpr HandlerRow kItemHandlers[] = {
    Row<Opcode::kUpdateItemGetKind, In<Handle<UpdateClient>, Handle<Product>, U32, Err>,
        Out<Ok, U32>, UpdateItemGetKind>(),
    Row<Opcode::kUpdateItemGetType, In<Handle<UpdateClient>, Handle<Product>, U32, Err>,
        Out<Ok, U32>, UpdateItemGetType>(),
    Row<Opcode::kUpdateItemGetExpandedPath, In<Handle<UpdateClient>, Handle<Product>, U32, Err>,
        Out<Ok, OwnedText>, UpdateItemGetExpandedPath>(),
    Row<Opcode::kUpdateItemSetField, In<Handle<UpdateClient>, Handle<Product>, U32, U32, Text, Err>,
        Out<Ok>, UpdateItemSetField>(),
    Row<Opcode::kUpdateItemGetField, In<Handle<UpdateClient>, Handle<Product>, U32, U32, Err>,
        Out<Ok, OwnedText>, UpdateItemGetField>(),
    // Waits inside the operation until the installer ends.
    Row<Opcode::kUpdateItemRunInstaller,
        In<Handle<UpdateClient>, Handle<Product>, U32, Text, Text, Err>,
        Out<Ok, U32>, UpdateItemRunInstaller>(),
    // The sizes stay the manifest's: written, not freed.
    Row<Opcode::kUpdateItemLoadManifest, In<Handle<UpdateClient>, Handle<Product>, U32, Text, Err>,
        Out<Ok, U32, Bytes>, item_handlers::LoadManifest>(),
    Row<Opcode::kUpdateManifestGetEntryPath,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Err>,
        Out<Ok, OwnedText, Bytes>, item_handlers::EntryPath>(),
    Row<Opcode::kUpdateManifestGetEntryDigest,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Err>,
        Out<Ok, U32, item_handlers::OwnedBytes>, item_handlers::EntryDigest>(),
    Row<Opcode::kUpdateManifestGetEntryExtra,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Err>,
        Out<Ok, I32, OwnedText>, item_handlers::EntryExtra>(),
    Row<Opcode::kUpdateFileMatchesDigest,
        In<Handle<UpdateClient>, Handle<Product>, Text, U32, Bytes, Err>,
        Out<Ok>, item_handlers::FileMatchesDigest>(),
    Row<Opcode::kUpdateBuildStatusReport,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, U32, Err>,
        Out<Ok, Buffer>, UpdateBuildStatusReport>(),
    Row<Opcode::kUpdateItemVerifyFile, In<Handle<UpdateClient>, Handle<Product>, U32, Text, Err>,
        Out<Ok>, UpdateItemVerifyFile>(),
    Row<Opcode::kUpdateBuildCheckRequest, In<Handle<Product>, Handle<UpdateClient>, Err>,
        Out<Ok, Buffer>, UpdateBuildCheckRequest>(),
    // The report buffer is freed whether or not the operation succeeded.
    Row<Opcode::kUpdateProcessResponse,
        In<Handle<Product>, Handle<UpdateClient>, Bytes, I32, Handle<ServerErrorList>, Err>,
        Out<Ok, I32, Buffer>, item_handlers::ProcessResponse>(),
    Row<Opcode::kUpdateListFree, In<Handle<UpdateClient>, Handle<Product>, Err>,
        Out<Ok>, UpdateListFree>(),
    Row<Opcode::kUpdateListGetCount, In<Handle<UpdateClient>, Handle<Product>, Err>,
        Out<Ok, U32>, UpdateListGetCount>(),
    Row<Opcode::kUpdateItemGetScriptCondCount, In<Handle<UpdateClient>, Handle<Product>, U32, Err>,
        Out<Ok, U32>, UpdateItemGetScriptCondCount>(),
    Row<Opcode::kUpdateItemGetScriptCond, In<Handle<UpdateClient>, Handle<Product>, U32, U32, Err>,
        Out<Ok, OwnedText, OwnedText, OwnedText, OwnedText>, UpdateItemGetScriptCond>(),
    Row<Opcode::kUpdateItemSetScriptCondResult,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, U8, Err>,
        Out<Ok>, UpdateItemSetScriptCondResult>(),
    Row<Opcode::kUpdateItemGetCondResult, In<Handle<UpdateClient>, Handle<Product>, U32, Err>,
        Out<Ok, U8>, item_handlers::GetCondResult>(),
};
// clang-format on

}  // namespace tzv
