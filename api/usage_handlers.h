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

// A new record's slot first, before what the request gives.
inline int RecordCreate(Product* product, UpdateClient* client, const char* text1,
                        const char* text2, const char* text3, InstrRecord** record,
                        ErrorRecord* err) {
  return InstrRecordCreate(record, product, client, text1, text2, text3, err);
}

// The request before the budget.
inline int BuildStoredRequest(Product* product, UpdateClient* client, const char* name,
                              std::uint32_t budget, ByteBuffer** request, ErrorRecord* err) {
  return InstrBuildStoredRequest(product, client, name, request, budget, err);
}

// Accepting and peeking are one operation; the server error list follows the outputs.
template <std::uint32_t Mode>
int ProcessReply(Product* product, UpdateClient* client, const char* name,
                 const std::uint8_t* reply, std::uint32_t length, ServerErrorList* errors,
                 std::int32_t* status, std::uint32_t* bytes_sent, std::uint32_t* remaining,
                 std::uint32_t* removed, ErrorRecord* err) {
  return InstrProcessUploadResponse(product, client, name, reply, length, status, bytes_sent,
                                    remaining, removed, Mode, errors, err);
}

}  // namespace usage_handlers

// clang-format off
inline constexpr HandlerRow kUsageHandlers[] = {
    Row<Opcode::kInstrSetMaxSize, In<Handle<Product>, Handle<UpdateClient>, U32, Err>,
        Out<Ok>, InstrSetMaxSize>(),
    // The file size first, the record count second.
    Row<Opcode::kInstrStoreGetCount, In<Handle<Product>, Handle<UpdateClient>, Text, Err>,
        Out<Ok, U32, U32>, InstrStoreGetCount>(),
    Row<Opcode::kInstrRecordCreate,
        In<Handle<Product>, Handle<UpdateClient>, Text, Text, Text, Err>,
        Out<Ok, NewHandle<InstrRecord>>, usage_handlers::RecordCreate>(),
    // A stored record is still the application's to destroy.
    Row<Opcode::kInstrRecordDestroy, In<Destroyed<InstrRecord>, Err>,
        Out<Ok, Zero32>, InstrRecordDestroy>(),
    Row<Opcode::kInstrRecordStore,
        In<Handle<InstrRecord>, Handle<Product>, Handle<UpdateClient>, Text, Err>,
        Out<Ok>, InstrRecordStore>(),
    Row<Opcode::kInstrRecordAddEntry, In<Handle<InstrRecord>, Text, Bytes, U32, Err>,
        Out<Ok>, InstrRecordAddEntry>(),
    Row<Opcode::kInstrStoreDelete, In<Handle<Product>, Handle<UpdateClient>, Text, Err>,
        Out<Ok>, InstrStoreDelete>(),
    Row<Opcode::kInstrBuildRecordRequest,
        In<Handle<InstrRecord>, Handle<Product>, Handle<UpdateClient>, Err>,
        Out<Ok, Buffer>, InstrBuildRecordRequest>(),
    Row<Opcode::kInstrBuildStoredRequest, In<Handle<Product>, Handle<UpdateClient>, Text, U32, Err>,
        Out<Ok, Buffer>, usage_handlers::BuildStoredRequest>(),
    Row<Opcode::kInstrAcceptUploadResponse,
        In<Handle<Product>, Handle<UpdateClient>, Text, Bytes, Handle<ServerErrorList>, Err>,
        Out<Ok, I32, U32, U32, U32>, usage_handlers::ProcessReply<kInstrAccept>>(),
    Row<Opcode::kInstrPeekUploadResponse,
        In<Handle<Product>, Handle<UpdateClient>, Text, Bytes, Handle<ServerErrorList>, Err>,
        Out<Ok, I32, U32, U32, U32>, usage_handlers::ProcessReply<kInstrPeek>>(),
};
// clang-format on

}  // namespace tzv
