// Handler rows of the upload sets and their entries. An entry has no handle of its own: it is
// named by its set and its index.
//
// The dictionary handle that 0x6a hands out is borrowed: it names the entry's own attribute
// dictionary, which goes when the entry's attributes are replaced or freed, or the entry or
// its set goes. Each handler that lets such a dictionary go releases its handle, so that no
// request can reach a dictionary that is gone.
#pragma once

#include <cstdint>
#include <vector>

#include "api/handler_frame.h"
#include "client/records.h"
#include "client/uploads.h"
#include "services/core/byte_buffer.h"
#include "services/core/dict_api.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"

namespace tzv {

namespace upload_handlers {

// Runs `operation`, which may let the entry's dictionary go; when it succeeded and the entry
// no longer holds that dictionary, the borrowed handle naming it is released.
template <typename Operation>
int LettingGo(CallContext& call, const UploadSet* set, std::uint32_t index, Operation&& operation) {
  const DictApi* before = UploadEntryAttributesOf(set, index);
  const int done = operation();
  if (done != 0 && before != nullptr) call.handles.ReleaseBorrowed(before);
  return done;
}

// A new set's slot first, before what the request gives.
inline int Create(UpdateClient* client, Product* product, const char* path, const char* text1,
                  const char* text2, DictApi* attributes, UploadSet** set, ErrorRecord* err) {
  return UploadSetCreate(set, client, product, path, text1, text2, attributes, err);
}

inline int Destroy(CallContext& call, UploadSet** set, ErrorRecord* err) {
  std::vector<const DictApi*> dictionaries;
  if (*set != nullptr) {
    for (std::uint32_t i = 0; i < (*set)->count; ++i) {
      if (const DictApi* dict = UploadEntryAttributesOf(*set, i)) dictionaries.push_back(dict);
    }
  }
  const int done = UploadSetDestroy(set, err);
  if (done != 0) {
    for (const DictApi* dict : dictionaries) call.handles.ReleaseBorrowed(dict);
  }
  return done;
}

// The status before the server error list.
inline int ProcessResponse(UploadSet* set, UpdateClient* client, Product* product,
                           const std::uint8_t* response, std::uint32_t length,
                           ServerErrorList* errors, std::int32_t* status, ErrorRecord* err) {
  std::uint32_t value = 0;
  const int done =
      UploadProcessResponse(set, client, product, response, length, &value, errors, err);
  *status = static_cast<std::int32_t>(value);
  return done;
}

inline int RemoveEntry(CallContext& call, UploadSet* set, std::uint32_t index, ErrorRecord* err) {
  return LettingGo(call, set, index, [&] { return UploadSetRemoveEntry(set, index, err); });
}

inline int GetResultCode(UploadSet* set, std::uint32_t index, std::int32_t* code,
                         ErrorRecord* err) {
  std::uint32_t value = 0;
  const int done = UploadEntryGetResultCode(set, index, &value, err);
  *code = static_cast<std::int32_t>(value);
  return done;
}

inline int SetAttributes(CallContext& call, UploadSet* set, std::uint32_t index,
                         DictApi* attributes, ErrorRecord* err) {
  return LettingGo(call, set, index,
                   [&] { return UploadEntrySetAttributes(set, index, attributes, err); });
}

inline int FreeAttributes(CallContext& call, UploadSet* set, std::uint32_t index,
                          ErrorRecord* err) {
  return LettingGo(call, set, index, [&] { return UploadEntryFreeAttributes(set, index, err); });
}

}  // namespace upload_handlers

// clang-format off
inline constexpr HandlerRow kUploadHandlers[] = {
    Row<Opcode::kUploadSetCreate,
        In<Handle<UpdateClient>, Handle<Product>, Text, Text, Text, Handle<DictApi>, Err>,
        Out<Ok, NewHandle<UploadSet>>, upload_handlers::Create>(),
    Row<Opcode::kUploadSetDestroy, In<Destroyed<UploadSet>, Err>,
        Out<Ok, Zero32>, upload_handlers::Destroy>(),
    Row<Opcode::kUploadSetAddEntry, In<Handle<UploadSet>, Text, Text, Text, Handle<DictApi>, Err>,
        Out<Ok>, UploadSetAddEntry>(),
    Row<Opcode::kUploadBuildRequest,
        In<Handle<UploadSet>, Handle<UpdateClient>, Handle<Product>, Err>,
        Out<Ok, Buffer>, UploadBuildRequest>(),
    Row<Opcode::kUploadProcessResponse,
        In<Handle<UploadSet>, Handle<UpdateClient>, Handle<Product>, Bytes,
           Handle<ServerErrorList>, Err>,
        Out<Ok, I32>, upload_handlers::ProcessResponse>(),
    Row<Opcode::kUploadBuildReport,
        In<Handle<UploadSet>, Handle<UpdateClient>, Handle<Product>, U32, Text, U8, Err>,
        Out<Ok, Buffer>, UploadBuildReport>(),
    Row<Opcode::kUploadSetGetStatus, In<Handle<UploadSet>, Err>,
        Out<Ok, U32>, UploadSetGetStatus>(),
    Row<Opcode::kUploadSetGetCount, In<Handle<UploadSet>, Err>, Out<Ok, U32>, UploadSetGetCount>(),
    Row<Opcode::kUploadSetRemoveEntry, In<Handle<UploadSet>, U32, Err>,
        Out<Ok>, upload_handlers::RemoveEntry>(),
    Row<Opcode::kUploadEntryGetText1, In<Handle<UploadSet>, U32, Err>,
        Out<Ok, OwnedText>, UploadEntryGetText1>(),
    Row<Opcode::kUploadEntryGetPath, In<Handle<UploadSet>, U32, Err>,
        Out<Ok, OwnedText>, UploadEntryGetPath>(),
    Row<Opcode::kUploadEntryGetResult, In<Handle<UploadSet>, U32, Err>,
        Out<Ok, OwnedText, OwnedText>, UploadEntryGetResult>(),
    Row<Opcode::kUploadEntryGetResultCode, In<Handle<UploadSet>, U32, Err>,
        Out<Ok, I32>, upload_handlers::GetResultCode>(),
    // The count is written before the handle is made: a second handle for the same
    // dictionary replaces the reply with status 8, and the first one stays.
    Row<Opcode::kUploadEntryGetAttributes, In<Handle<UploadSet>, U32, Err>,
        Out<Ok, U32, BorrowedHandle<DictApi>>, UploadEntryGetAttributes>(),
    Row<Opcode::kUploadEntrySetAttributes, In<Handle<UploadSet>, U32, Handle<DictApi>, Err>,
        Out<Ok>, upload_handlers::SetAttributes>(),
    Row<Opcode::kUploadEntryFreeAttributes, In<Handle<UploadSet>, U32, Err>,
        Out<Ok>, upload_handlers::FreeAttributes>(),
    Row<Opcode::kUploadEntryGetName, In<Handle<UploadSet>, U32, Err>,
        Out<Ok, OwnedText>, UploadEntryGetName>(),
    Row<Opcode::kUploadEntrySetName, In<Handle<UploadSet>, U32, Text, Err>,
        Out<Ok>, UploadEntrySetName>(),
};
// clang-format on

}  // namespace tzv
