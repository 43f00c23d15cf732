// Handlers of the publisher identity: create (which also names the session's publisher),
// destroy, and its vendor name and state.
#pragma once

#include "api/opcode_table.h"

namespace tzv {

void HandleIdentityCreate(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleIdentityDestroy(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleIdentityGetVendorName(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleIdentityGetState(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);

}  // namespace tzv
