#include "api/session_handlers.h"

#include <tuple>

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace tzv {
namespace {

using Record = Handle<ErrorRecord, kHandleErrorRecord>;

}  // namespace

void HandleSetStorageDirectory(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Text, Record>, Out<Ok>>(
      session, request, reply,
      [](ApiMarshalSession& self, const char* directory, ErrorRecord* err) {
        return self.context().SetStorageDirectory(directory, err);
      });
}

void HandleSetCustomHostId(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Text, Record>, Out<Ok>>(
      session, request, reply, [](ApiMarshalSession& self, const char* host_id, ErrorRecord* err) {
        return self.context().SetCustomHostId(host_id, err);
      });
}

void HandleGetHandleCount(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<>, Out<U32>>(session, request, reply,
                        [](ApiMarshalSession& self) { return self.handles().GetCount(); });
}

void HandleTrackedGetBytesInUse(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<>, Out<U32>>(session, request, reply, TrackedGetBytesInUse);
}

void HandleTrackedGetPeakBytes(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<>, Out<U32>>(session, request, reply, TrackedGetPeakBytes);
}

void HandleGetSessionBytesInUse(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<>, Out<U32>>(session, request, reply,
                        [](ApiMarshalSession& self) { return self.context().bytes_in_use(); });
}

void HandleGetSessionPeakBytes(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<>, Out<U32>>(session, request, reply,
                        [](ApiMarshalSession& self) { return self.context().peak_bytes(); });
}

void HandleGetLibraryVersion(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<>, Out<I32, I32, I32, Text, Text, I32>>(session, request, reply, [] {
    return std::tuple{2018, 2, 1, "224341", "2018.02.15-06.39.42", 6};
  });
}

}  // namespace tzv
