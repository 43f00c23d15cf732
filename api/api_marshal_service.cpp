#include "api/api_marshal_service.h"

#include "api/session_objects.h"
#include "session/call_context.h"
#include "session/field_reader.h"
#include "session/field_writer.h"

namespace tzv {

ApiMarshalSession::~ApiMarshalSession() {
  // Nothing can name these objects once the session is gone. They are freed under this
  // session's own heap accounting, whichever session is current.
  std::vector<HandleRegistry::Entry> orphans = handles_.TakeAll();
  if (orphans.empty()) return;
  SessionContext* const current = SessionCurrentContext();
  SessionActivateContext(&context_);
  DestroySessionObjects(orphans);
  SessionActivateContext(current == &context_ ? nullptr : current);
}

void ApiMarshalSession::Activate() {
  SessionActivateContext(&context_);
}

void ApiMarshalSession::Deactivate() {
  SessionActivateContext(nullptr);
}

void ApiMarshalSession::Call(std::span<const std::uint8_t> request, ReplyBuffer& reply) {
  CallContext call{context_, handles_};
  table_->Dispatch(call, request, reply);
}

std::unique_ptr<MarshalSession> ApiMarshalService::Open(std::span<const std::uint8_t> request,
                                                        std::vector<std::uint8_t>& reply) {
  TLVReader reader(request);
  const std::uint32_t lowest = reader.ReadUInt32Field();
  const std::uint32_t highest = reader.ReadUInt32Field();
  // Session flags and the by-reference flag are accepted and change nothing: replies
  // always carry their values in place.
  if (reader.Remaining() > 0) reader.ReadUInt16Field();
  if (reader.Remaining() > 0) reader.ReadUInt8Field();

  TLVWriter(reply).WriteUInt32Field(kApiProtocolVersion);
  if (lowest > kApiProtocolVersion || kApiProtocolVersion > highest) return nullptr;
  return std::make_unique<ApiMarshalSession>(table_);
}

std::unique_ptr<MarshalService> CreateApiMarshalService() {
  return std::make_unique<ApiMarshalService>();
}

}  // namespace tzv
