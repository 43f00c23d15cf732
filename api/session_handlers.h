// Handler rows of the session settings and the diagnostics counters.
#pragma once

#include <tuple>

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace tzv {

namespace session_handlers {

inline auto LibraryVersion() {
  return std::tuple{2018, 2, 1, "224341", "2018.02.15-06.39.42", 6};
}

}  // namespace session_handlers

// clang-format off
inline constexpr HandlerRow kSessionHandlers[] = {
    Row<Opcode::kSetStorageDirectory, In<Text, Err>,
        Out<Ok>, &SessionContext::SetStorageDirectory>(),
    Row<Opcode::kGetHandleCount, In<>, Out<U32>, &HandleRegistry::GetCount>(),
    Row<Opcode::kTrackedGetBytesInUse, In<>, Out<U32>, TrackedGetBytesInUse>(),
    Row<Opcode::kTrackedGetPeakBytes, In<>, Out<U32>, TrackedGetPeakBytes>(),
    Row<Opcode::kGetSessionBytesInUse, In<>, Out<U32>, &SessionContext::bytes_in_use>(),
    Row<Opcode::kGetSessionPeakBytes, In<>, Out<U32>, &SessionContext::peak_bytes>(),
    Row<Opcode::kGetLibraryVersion, In<>,
        Out<I32, I32, I32, Text, Text, I32>, session_handlers::LibraryVersion>(),
    Row<Opcode::kSetCustomHostId, In<Text, Err>, Out<Ok>, &SessionContext::SetCustomHostId>(),
};
// clang-format on

}  // namespace tzv
