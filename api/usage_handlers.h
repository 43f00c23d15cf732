// Handler rows of usage data: records and the product's usage-data stores, the requests that
// carry them and the server's replies. Most read the product's handle before the client's.
#pragma once

#include <cstdint>

#include "api/handler_frame.h"
#include "client/records.h"
#include "client/usage_data.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"

namespace tzv {

namespace usage_handlers {

// The file size first, the record count second.
inline int StoreGetCount(Product* product, UpdateClient* client, const char* name, ErrorRecord* err,
                         std::uint32_t* size, std::uint32_t* count) {
  return InstrStoreGetCount(product, client, name, size, count, err);
}

inline int RecordCreate(Product* product, UpdateClient* client, const char* text1,
                        const char* text2, const char* text3, ErrorRecord* err,
                        InstrRecord** record) {
  return InstrRecordCreate(record, product, client, text1, text2, text3, err);
}

inline int BuildRecordRequest(InstrRecord* record, Product* product, UpdateClient* client,
                              ErrorRecord* err, ByteBuffer** request) {
  return InstrBuildRecordRequest(record, product, client, request, err);
}

inline int BuildStoredRequest(Product* product, UpdateClient* client, const char* name,
                              std::uint32_t budget, ErrorRecord* err, ByteBuffer** request) {
  return InstrBuildStoredRequest(product, client, name, request, budget, err);
}

template <std::uint32_t Mode>
int ProcessReply(Product* product, UpdateClient* client, const char* name,
                 const std::uint8_t* reply, std::uint32_t length, ServerErrorList* errors,
                 ErrorRecord* err, std::int32_t* status, std::uint32_t* bytes_sent,
                 std::uint32_t* remaining, std::uint32_t* removed) {
  return InstrProcessUploadResponse(product, client, name, reply, length, status, bytes_sent,
                                    remaining, removed, Mode, errors, err);
}

}  // namespace usage_handlers

// clang-format off
inline constexpr HandlerRow kUsageHandlers[] = {
    Row<Opcode::kInstrSetMaxSize,
        In<Handle<Product>, Handle<UpdateClient>, U32, Handle<ErrorRecord>>, Out<Ok>,
        InstrSetMaxSize>(),
    Row<Opcode::kInstrStoreGetCount,
        In<Handle<Product>, Handle<UpdateClient>, Text, Handle<ErrorRecord>>, Out<Ok, U32, U32>,
        usage_handlers::StoreGetCount>(),
    Row<Opcode::kInstrRecordCreate,
        In<Handle<Product>, Handle<UpdateClient>, Text, Text, Text, Handle<ErrorRecord>>,
        Out<Ok, NewHandle<InstrRecord>>, usage_handlers::RecordCreate>(),
    // A stored record is still the application's to destroy.
    Row<Opcode::kInstrRecordDestroy, In<Destroyed<InstrRecord>, Handle<ErrorRecord>>,
        Out<Ok, Zero32>, InstrRecordDestroy>(),
    Row<Opcode::kInstrRecordStore,
        In<Handle<InstrRecord>, Handle<Product>, Handle<UpdateClient>, Text, Handle<ErrorRecord>>,
        Out<Ok>, InstrRecordStore>(),
    Row<Opcode::kInstrRecordAddEntry,
        In<Handle<InstrRecord>, Text, Bytes, U32, Handle<ErrorRecord>>, Out<Ok>,
        InstrRecordAddEntry>(),
    Row<Opcode::kInstrStoreDelete,
        In<Handle<Product>, Handle<UpdateClient>, Text, Handle<ErrorRecord>>, Out<Ok>,
        InstrStoreDelete>(),
    Row<Opcode::kInstrBuildRecordRequest,
        In<Handle<InstrRecord>, Handle<Product>, Handle<UpdateClient>, Handle<ErrorRecord>>,
        Out<Ok, Buffer>, usage_handlers::BuildRecordRequest>(),
    Row<Opcode::kInstrBuildStoredRequest,
        In<Handle<Product>, Handle<UpdateClient>, Text, U32, Handle<ErrorRecord>>,
        Out<Ok, Buffer>, usage_handlers::BuildStoredRequest>(),
    Row<Opcode::kInstrAcceptUploadResponse,
        In<Handle<Product>, Handle<UpdateClient>, Text, Bytes, Handle<ServerErrorList>,
           Handle<ErrorRecord>>,
        Out<Ok, I32, U32, U32, U32>, usage_handlers::ProcessReply<kInstrAccept>>(),
    Row<Opcode::kInstrPeekUploadResponse,
        In<Handle<Product>, Handle<UpdateClient>, Text, Bytes, Handle<ServerErrorList>,
           Handle<ErrorRecord>>,
        Out<Ok, I32, U32, U32, U32>, usage_handlers::ProcessReply<kInstrPeek>>(),
};
// clang-format on

}  // namespace tzv
