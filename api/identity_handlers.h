// Handler rows of the publisher identity: create (which also names the session's publisher),
// destroy, and its vendor name and state.
#pragma once

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"

namespace tzv {

namespace identity_handlers {

inline int Create(CallContext& call, const std::uint8_t* data, std::uint32_t length,
                  IdentityData** identity, ErrorRecord* err) {
  if (!IdentityCreate(identity, data, length, err)) return 0;
  try {
    // May create the session's lock, which can fail; the new identity must not outlive that.
    call.context.SetPublisherName(IdentityGetVendorName(*identity));
  } catch (...) {
    IdentityDestroy(identity, nullptr);
    throw;
  }
  return 1;
}

}  // namespace identity_handlers

// clang-format off
inline constexpr HandlerRow kIdentityHandlers[] = {
    Row<Opcode::kIdentityCreate, In<Bytes, Err>,
        Out<Ok, NewHandle<IdentityData>>, identity_handlers::Create>(),
    // An identity that an update client still refers to is refused and keeps its handle.
    Row<Opcode::kIdentityDestroy, In<Destroyed<IdentityData>, Err>,
        Out<Ok, Zero32>, IdentityDestroy>(),
    Row<Opcode::kIdentityGetVendorName, In<Handle<IdentityData>>,
        Out<Text>, IdentityGetVendorName>(),
    Row<Opcode::kIdentityGetState, In<Handle<IdentityData>>, Out<U32>, IdentityGetState>(),
};
// clang-format on

}  // namespace tzv
