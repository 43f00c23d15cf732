// Handlers of the session settings and the diagnostics counters.
#pragma once

#include "api/opcode_table.h"

namespace tzv {

void HandleSetStorageDirectory(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleSetCustomHostId(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleGetHandleCount(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleTrackedGetBytesInUse(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleTrackedGetPeakBytes(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleGetSessionBytesInUse(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleGetSessionPeakBytes(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);
void HandleGetLibraryVersion(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply);

}  // namespace tzv
