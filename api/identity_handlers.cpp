#include "api/identity_handlers.h"

#include "api/handler_frame.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"

namespace tzv {
namespace {

using Record = Handle<ErrorRecord, kHandleErrorRecord>;
using Identity = Handle<IdentityData, kHandleIdentity>;

int CreateIdentity(ApiMarshalSession& session, ByteView data, ErrorRecord* err,
                   IdentityData** identity) {
  if (!IdentityCreate(identity, data.data, data.length, err)) return 0;
  try {
    // May create the session's lock, which can fail; the new identity must not outlive that.
    session.context().SetPublisherName(IdentityGetVendorName(*identity));
  } catch (...) {
    IdentityDestroy(identity, nullptr);
    throw;
  }
  return 1;
}

}  // namespace

void HandleIdentityCreate(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Bytes, Record>, Out<Ok, NewHandle<IdentityData, kHandleIdentity>>>(
      session, request, reply, CreateIdentity);
}

// An identity that an update client still refers to is refused and keeps its handle.
void HandleIdentityDestroy(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Destroyed<IdentityData, kHandleIdentity>, Record>, Out<Ok, Zero32>>(
      session, request, reply, IdentityDestroy);
}

void HandleIdentityGetVendorName(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Identity>, Out<Text>>(session, request, reply, IdentityGetVendorName);
}

void HandleIdentityGetState(ApiMarshalSession& session, TLVReader& request, TLVWriter& reply) {
  Serve<In<Identity>, Out<U32>>(session, request, reply, IdentityGetState);
}

}  // namespace tzv
