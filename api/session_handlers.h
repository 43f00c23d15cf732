// Handler rows of the session settings and the diagnostics counters.
#pragma once

#include <tuple>

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace tzv {

namespace session_handlers {

inline int SetStorageDirectory(CallContext& call, const char* directory, ErrorRecord* err) {
  return call.context.SetStorageDirectory(directory, err);
}

inline int SetCustomHostId(CallContext& call, const char* host_id, ErrorRecord* err) {
  return call.context.SetCustomHostId(host_id, err);
}

inline std::uint32_t HandleCount(CallContext& call) { return call.handles.GetCount(); }
inline std::uint32_t SessionBytesInUse(CallContext& call) { return call.context.bytes_in_use(); }
inline std::uint32_t SessionPeakBytes(CallContext& call) { return call.context.peak_bytes(); }

inline auto LibraryVersion() {
  return std::tuple{2018, 2, 1, "224341", "2018.02.15-06.39.42", 6};
}

}  // namespace session_handlers

// clang-format off
inline constexpr HandlerRow kSessionHandlers[] = {
    Row<Opcode::kSetStorageDirectory, In<Text, Err>,
        Out<Ok>, session_handlers::SetStorageDirectory>(),
    Row<Opcode::kGetHandleCount, In<>, Out<U32>, session_handlers::HandleCount>(),
    Row<Opcode::kTrackedGetBytesInUse, In<>, Out<U32>, TrackedGetBytesInUse>(),
    Row<Opcode::kTrackedGetPeakBytes, In<>, Out<U32>, TrackedGetPeakBytes>(),
    Row<Opcode::kGetSessionBytesInUse, In<>, Out<U32>, session_handlers::SessionBytesInUse>(),
    Row<Opcode::kGetSessionPeakBytes, In<>, Out<U32>, session_handlers::SessionPeakBytes>(),
    Row<Opcode::kGetLibraryVersion, In<>,
        Out<I32, I32, I32, Text, Text, I32>, session_handlers::LibraryVersion>(),
    Row<Opcode::kSetCustomHostId, In<Text, Err>, Out<Ok>, session_handlers::SetCustomHostId>(),
};
// clang-format on

}  // namespace tzv
