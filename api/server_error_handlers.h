// Handler rows of the server error lists, which collect the error details of the responses
// that the application hands in, for it to read back.
#pragma once

#include <cstdint>

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"

namespace tzv {

namespace server_error_handlers {

// The detail's text stays the list's.
inline int GetItem(const ServerErrorList* list, std::uint32_t index, std::int32_t* sub_code,
                   const char** text, std::int32_t* code, ErrorRecord* err) {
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
    Row<Opcode::kServerErrorListCreate, In<Err>,
        Out<Ok, NewHandle<ServerErrorList>>, ServerErrorListCreate>(),
    Row<Opcode::kServerErrorListDestroy, In<Destroyed<ServerErrorList>, Err>,
        Out<Ok, Zero32>, ServerErrorListDestroy>(),
    Row<Opcode::kServerErrorListGetCount, In<Handle<ServerErrorList>, Err>,
        Out<Ok, U32>, ServerErrorListGetCount>(),
    Row<Opcode::kServerErrorListGetItem, In<Handle<ServerErrorList>, U32, Err>,
        Out<Ok, I32, Text, I32>, server_error_handlers::GetItem>(),
};
// clang-format on

}  // namespace tzv
