// Handler rows of the server error lists, which collect the error details of the responses
// that the application hands in, for it to read back.
#pragma once

#include <cstdint>

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"

namespace tzv {

namespace server_error_handlers {

inline int Create(ErrorRecord* err, ServerErrorList** list) {
  return ServerErrorListCreate(list, err);
}

inline int GetCount(const ServerErrorList* list, ErrorRecord* err, std::uint32_t* count) {
  return ServerErrorListGetCount(list, count, err);
}

// The detail's text stays the list's.
inline int GetItem(const ServerErrorList* list, std::uint32_t index, ErrorRecord* err,
                   std::int32_t* sub_code, const char** text, std::int32_t* code) {
  std::uint32_t sub = 0;
  std::uint32_t value = 0;
  const int done = ServerErrorListGetItem(list, index, &sub, text, &value, err);
  *sub_code = static_cast<std::int32_t>(sub);
  *code = static_cast<std::int32_t>(value);
  return done;
}

}  // namespace server_error_handlers

// clang-format off
inline constexpr HandlerRow kServerErrorHandlers[] = {
    Row<Opcode::kServerErrorListCreate, In<Handle<ErrorRecord>>,
        Out<Ok, NewHandle<ServerErrorList>>, server_error_handlers::Create>(),
    Row<Opcode::kServerErrorListDestroy, In<Destroyed<ServerErrorList>, Handle<ErrorRecord>>,
        Out<Ok, Zero32>, ServerErrorListDestroy>(),
    Row<Opcode::kServerErrorListGetCount, In<Handle<ServerErrorList>, Handle<ErrorRecord>>,
        Out<Ok, U32>, server_error_handlers::GetCount>(),
    Row<Opcode::kServerErrorListGetItem,
        In<Handle<ServerErrorList>, U32, Handle<ErrorRecord>>, Out<Ok, I32, Text, I32>,
        server_error_handlers::GetItem>(),
};
// clang-format on

}  // namespace tzv
