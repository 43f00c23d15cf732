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

// The operations' own argument order, from the request's field order.
namespace item_handlers {

// Bytes the operation made for the caller (a manifest entry's digest): freed once written. No
// bytes are a field of length 0.
struct OwnedBytes {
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

inline int RunInstaller(UpdateClient* client, Product* product, std::uint32_t index,
                        const char* program, const char* arguments, ErrorRecord* err,
                        std::uint32_t* outcome) {
  return UpdateItemRunInstaller(client, product, index, program, arguments, outcome, err);
}

inline int LoadManifest(UpdateClient* client, Product* product, std::uint32_t index,
                        const char* path, ErrorRecord* err, std::uint32_t* count, ByteView* total) {
  const ByteBuffer* size = nullptr;
  const int ok = UpdateItemLoadManifest(client, product, index, path, count, &size, err);
  *total = Kept(size);
  return ok;
}

inline int EntryPath(UpdateClient* client, Product* product, std::uint32_t index,
                     std::uint32_t entry, ErrorRecord* err, char** path, ByteView* size) {
  const ByteBuffer* bytes = nullptr;
  const int ok = UpdateManifestGetEntryPath(client, product, index, entry, path, &bytes, err);
  *size = Kept(bytes);
  return ok;
}

inline int EntryDigest(UpdateClient* client, Product* product, std::uint32_t index,
                       std::uint32_t entry, ErrorRecord* err, std::uint32_t* kind,
                       OwnedBytes::Slot* digest) {
  return UpdateManifestGetEntryDigest(client, product, index, entry, kind, &digest->length,
                                      &digest->data, err);
}

inline int EntryExtra(UpdateClient* client, Product* product, std::uint32_t index,
                      std::uint32_t entry, ErrorRecord* err, std::int32_t* flag, char** extra) {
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

inline int BuildStatusReport(UpdateClient* client, Product* product, std::uint32_t index,
                             std::uint32_t event, std::uint32_t status, ErrorRecord* err,
                             ByteBuffer** report) {
  return UpdateBuildStatusReport(client, product, index, event, status, report, err);
}

inline int GetKind(UpdateClient* client, Product* product, std::uint32_t index, ErrorRecord* err,
                   std::uint32_t* kind) {
  return UpdateItemGetKind(client, product, index, kind, err);
}

inline int GetType(UpdateClient* client, Product* product, std::uint32_t index, ErrorRecord* err,
                   std::uint32_t* type) {
  return UpdateItemGetType(client, product, index, type, err);
}

inline int GetExpandedPath(UpdateClient* client, Product* product, std::uint32_t index,
                           ErrorRecord* err, char** path) {
  return UpdateItemGetExpandedPath(client, product, index, path, err);
}

inline int GetField(UpdateClient* client, Product* product, std::uint32_t index,
                    std::uint32_t field, ErrorRecord* err, char** value) {
  return UpdateItemGetField(client, product, index, field, value, err);
}

inline int BuildCheckRequest(Product* product, UpdateClient* client, ErrorRecord* err,
                             ByteBuffer** request) {
  return UpdateBuildCheckRequest(product, client, request, err);
}

inline int ProcessResponse(Product* product, UpdateClient* client, const std::uint8_t* response,
                           std::uint32_t length, std::int32_t replace, ServerErrorList* errors,
                           ErrorRecord* err, std::int32_t* status, ByteBuffer** reports) {
  std::uint32_t number = 0;
  const int ok =
      UpdateProcessResponse(product, client, response, length, static_cast<std::uint32_t>(replace),
                            &number, reports, errors, err);
  *status = static_cast<std::int32_t>(number);
  return ok;
}

inline int GetCount(UpdateClient* client, Product* product, ErrorRecord* err,
                    std::uint32_t* count) {
  return UpdateListGetCount(client, product, count, err);
}

inline int GetScriptCondCount(UpdateClient* client, Product* product, std::uint32_t index,
                              ErrorRecord* err, std::uint32_t* count) {
  return UpdateItemGetScriptCondCount(client, product, index, count, err);
}

inline int GetScriptCond(UpdateClient* client, Product* product, std::uint32_t index,
                         std::uint32_t j, ErrorRecord* err, char** keyword, char** first,
                         char** second, char** third) {
  return UpdateItemGetScriptCond(client, product, index, j, keyword, first, second, third, err);
}

inline int SetScriptCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                               std::uint32_t j, std::uint8_t result, ErrorRecord* err) {
  return UpdateItemSetScriptCondResult(client, product, index, j, result, err);
}

// The combined result travels as its low 8 bits.
inline int GetCondResult(UpdateClient* client, Product* product, std::uint32_t index,
                         ErrorRecord* err, std::uint8_t* result) {
  std::uint32_t combined = 0;
  const int ok = UpdateItemGetCondResult(client, product, index, &combined, err);
  *result = static_cast<std::uint8_t>(combined);
  return ok;
}

}  // namespace item_handlers

// clang-format off
inline constexpr HandlerRow kItemHandlers[] = {
    Row<Opcode::kUpdateItemGetKind,
        In<Handle<UpdateClient>, Handle<Product>, U32, Handle<ErrorRecord>>, Out<Ok, U32>,
        item_handlers::GetKind>(),
    Row<Opcode::kUpdateItemGetType,
        In<Handle<UpdateClient>, Handle<Product>, U32, Handle<ErrorRecord>>, Out<Ok, U32>,
        item_handlers::GetType>(),
    Row<Opcode::kUpdateItemGetExpandedPath,
        In<Handle<UpdateClient>, Handle<Product>, U32, Handle<ErrorRecord>>, Out<Ok, OwnedText>,
        item_handlers::GetExpandedPath>(),
    Row<Opcode::kUpdateItemSetField,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Text, Handle<ErrorRecord>>, Out<Ok>,
        UpdateItemSetField>(),
    Row<Opcode::kUpdateItemGetField,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Handle<ErrorRecord>>,
        Out<Ok, OwnedText>, item_handlers::GetField>(),
    // Waits inside the operation until the installer ends.
    Row<Opcode::kUpdateItemRunInstaller,
        In<Handle<UpdateClient>, Handle<Product>, U32, Text, Text, Handle<ErrorRecord>>,
        Out<Ok, U32>, item_handlers::RunInstaller>(),
    // The sizes stay the manifest's: written, not freed.
    Row<Opcode::kUpdateItemLoadManifest,
        In<Handle<UpdateClient>, Handle<Product>, U32, Text, Handle<ErrorRecord>>,
        Out<Ok, U32, Bytes>, item_handlers::LoadManifest>(),
    Row<Opcode::kUpdateManifestGetEntryPath,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Handle<ErrorRecord>>,
        Out<Ok, OwnedText, Bytes>, item_handlers::EntryPath>(),
    Row<Opcode::kUpdateManifestGetEntryDigest,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Handle<ErrorRecord>>,
        Out<Ok, U32, item_handlers::OwnedBytes>, item_handlers::EntryDigest>(),
    Row<Opcode::kUpdateManifestGetEntryExtra,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Handle<ErrorRecord>>,
        Out<Ok, I32, OwnedText>, item_handlers::EntryExtra>(),
    Row<Opcode::kUpdateFileMatchesDigest,
        In<Handle<UpdateClient>, Handle<Product>, Text, U32, Bytes, Handle<ErrorRecord>>,
        Out<Ok>, item_handlers::FileMatchesDigest>(),
    Row<Opcode::kUpdateBuildStatusReport,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, U32, Handle<ErrorRecord>>,
        Out<Ok, Buffer>, item_handlers::BuildStatusReport>(),
    Row<Opcode::kUpdateItemVerifyFile,
        In<Handle<UpdateClient>, Handle<Product>, U32, Text, Handle<ErrorRecord>>, Out<Ok>,
        UpdateItemVerifyFile>(),
    Row<Opcode::kUpdateBuildCheckRequest,
        In<Handle<Product>, Handle<UpdateClient>, Handle<ErrorRecord>>, Out<Ok, Buffer>,
        item_handlers::BuildCheckRequest>(),
    // The report buffer is freed whether or not the operation succeeded.
    Row<Opcode::kUpdateProcessResponse,
        In<Handle<Product>, Handle<UpdateClient>, Bytes, I32, Handle<ServerErrorList>,
           Handle<ErrorRecord>>,
        Out<Ok, I32, Buffer>, item_handlers::ProcessResponse>(),
    Row<Opcode::kUpdateListFree, In<Handle<UpdateClient>, Handle<Product>, Handle<ErrorRecord>>,
        Out<Ok>, UpdateListFree>(),
    Row<Opcode::kUpdateListGetCount,
        In<Handle<UpdateClient>, Handle<Product>, Handle<ErrorRecord>>, Out<Ok, U32>,
        item_handlers::GetCount>(),
    Row<Opcode::kUpdateItemGetScriptCondCount,
        In<Handle<UpdateClient>, Handle<Product>, U32, Handle<ErrorRecord>>, Out<Ok, U32>,
        item_handlers::GetScriptCondCount>(),
    Row<Opcode::kUpdateItemGetScriptCond,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, Handle<ErrorRecord>>,
        Out<Ok, OwnedText, OwnedText, OwnedText, OwnedText>, item_handlers::GetScriptCond>(),
    Row<Opcode::kUpdateItemSetScriptCondResult,
        In<Handle<UpdateClient>, Handle<Product>, U32, U32, U8, Handle<ErrorRecord>>, Out<Ok>,
        item_handlers::SetScriptCondResult>(),
    Row<Opcode::kUpdateItemGetCondResult,
        In<Handle<UpdateClient>, Handle<Product>, U32, Handle<ErrorRecord>>, Out<Ok, U8>,
        item_handlers::GetCondResult>(),
};
// clang-format on

}  // namespace tzv
