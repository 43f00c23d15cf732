#include "entry/marshal_dispatcher.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "session/tlv_reader.h"
#include "session/tlv_writer.h"

namespace tzv {
namespace {

constexpr std::uint32_t kRetryIdSpace = 0x10000;

// The exception reply, cut to `length` bytes: u16 0, u16 id field, u16 5, u32 n, and the n
// bytes of the text with its NUL. Written straight into the caller's buffer so that it
// cannot fail and never touches a byte at or past `length`.
void WriteExceptionReply(std::uint8_t* buffer, std::uint32_t length, std::uint16_t id_field,
                         const char* text) {
  const std::size_t text_size = std::strlen(text) + 1;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(text_size, UINT32_MAX));
  const std::uint8_t header[10] = {0,
                                   0,
                                   static_cast<std::uint8_t>(id_field >> 8),
                                   static_cast<std::uint8_t>(id_field),
                                   0,
                                   kErrorException,
                                   static_cast<std::uint8_t>(n >> 24),
                                   static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
  const std::size_t header_part = std::min<std::size_t>(sizeof header, length);
  std::memcpy(buffer, header, header_part);
  const std::size_t text_part = std::min<std::size_t>(text_size, length - header_part);
  std::memcpy(buffer + header_part, text, text_part);
}

// Every reply starts with its type and the id field of the request.
std::vector<std::uint8_t> StartReply(std::uint16_t type, std::uint16_t id_field) {
  return {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
          static_cast<std::uint8_t>(id_field >> 8), static_cast<std::uint8_t>(id_field)};
}

std::vector<std::uint8_t> UnknownSessionReply(std::uint16_t session_id) {
  auto reply = StartReply(kReplyError, session_id);
  TLVWriter(reply, reply.size()).WriteUInt16(kErrorUnknownSession);
  return reply;
}

}  // namespace

MarshalDispatcher::~MarshalDispatcher() {
  retry_buffers_.clear();
  // Sessions point into their services' opcode tables, so they go first; the current one is
  // deactivated so that nothing stays current after it is gone.
  if (current_session_ != nullptr) {
    current_session_->Deactivate();
    current_session_ = nullptr;
  }
  while (!sessions_.empty()) sessions_.erase(sessions_.begin());
  services_.clear();
}

void MarshalDispatcher::RegisterService(const std::string& name,
                                        std::unique_ptr<MarshalService> service) {
  std::string key = name;
  // The map deletes a service it does not take, and throws boost::bad_pointer for a null one.
  services_.insert(key, service.release());
}

void MarshalDispatcher::HandleMessage(std::uint8_t* buffer, std::uint32_t length) {
  std::uint16_t id_field = 0;
  try {
    ByteStreamReader reader(buffer, length);
    const std::uint16_t type = reader.ReadUInt16();
    id_field = reader.ReadUInt16();
    Reply reply;
    switch (type) {
      case kMessageOpen:
        reply = Open(id_field, reader);
        break;
      case kMessageClose:
        reply = Close(id_field, reader);
        break;
      case kMessageCall:
        reply = Call(id_field, reader);
        break;
      case kMessageCollect:
        reply = Collect(id_field, reader, length);
        break;
      default:
        throw std::runtime_error("Unknown message type");
    }
    if (reply.size() > length) reply = StoreRetryBuffer(id_field, std::move(reply));
    std::memcpy(buffer, reply.data(), reply.size());
  } catch (const std::exception& e) {
    WriteExceptionReply(buffer, length, id_field, e.what());
  }
}

MarshalDispatcher::Reply MarshalDispatcher::Open(std::uint16_t request_id,
                                                 ByteStreamReader& reader) {
  const std::uint16_t lowest = reader.ReadUInt16();
  const std::uint16_t highest = reader.ReadUInt16();
  const std::uint32_t cookie = reader.ReadUInt32();

  Reply reply = StartReply(kReplyError, request_id);
  TLVWriter out(reply, reply.size());
  if (lowest > kEnvelopeVersion || highest < kEnvelopeVersion) {
    out.WriteUInt16(kErrorVersion);
    out.WriteUInt32(cookie);
    out.WriteUInt16(kEnvelopeVersion);
    return reply;
  }

  const auto name_bytes = reader.ReadSpan(reader.ReadUInt32());
  std::string name(name_bytes.begin(), name_bytes.end());
  auto service = services_.find(name);
  if (service == services_.end()) {
    out.WriteUInt16(kErrorNoService);
    out.WriteUInt32(cookie);
    return reply;
  }

  const auto payload = reader.ReadSpan(reader.ReadUInt32());
  Reply service_reply;
  std::unique_ptr<MarshalSession> session = service->second->Open(payload, service_reply);
  if (!session) {
    out.WriteUInt16(kErrorServiceRefused);
    out.WriteUInt32(cookie);
    out.WriteUInt32(static_cast<std::uint32_t>(service_reply.size()));
    out.WriteBytes(service_reply.data(), service_reply.size());
    return reply;
  }

  const std::uint16_t session_id = NextSessionId(std::move(session));
  try {
    Reply success = StartReply(kReplySuccess, request_id);
    TLVWriter ok(success, success.size());
    ok.WriteUInt32(cookie);
    ok.WriteUInt16(kEnvelopeVersion);
    ok.WriteUInt16(session_id);
    ok.WriteUInt32(static_cast<std::uint32_t>(service_reply.size()));
    ok.WriteBytes(service_reply.data(), service_reply.size());
    return success;
  } catch (const std::exception&) {
    sessions_.erase(session_id);
    throw;
  }
}

MarshalDispatcher::Reply MarshalDispatcher::Close(std::uint16_t session_id, ByteStreamReader&) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return UnknownSessionReply(session_id);
  std::unique_ptr<MarshalSession> session = std::move(found->second);
  sessions_.erase(found);
  if (session.get() == current_session_) {
    current_session_ = nullptr;
    session->Deactivate();
  }
  session.reset();
  return StartReply(kReplySuccess, session_id);
}

MarshalDispatcher::Reply MarshalDispatcher::Call(std::uint16_t session_id,
                                                 ByteStreamReader& reader) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return UnknownSessionReply(session_id);
  const auto payload = reader.ReadSpan(reader.ReadUInt32());
  MarshalSession* session = found->second.get();
  if (session != current_session_) {
    current_session_ = session;
    session->Activate();
  }
  Reply session_reply;
  session->Call(payload, session_reply);

  Reply reply = StartReply(kReplySuccess, session_id);
  TLVWriter out(reply, reply.size());
  out.WriteUInt32(static_cast<std::uint32_t>(session_reply.size()));
  out.WriteBytes(session_reply.data(), session_reply.size());
  return reply;
}

MarshalDispatcher::Reply MarshalDispatcher::Collect(std::uint16_t, ByteStreamReader& reader,
                                                    std::uint32_t length) {
  const std::uint16_t retry_id = reader.ReadUInt16();
  auto found = retry_buffers_.find(retry_id);
  if (found == retry_buffers_.end()) throw std::runtime_error("Unknown retry buffer identifier");
  if (found->second.size() > length) {
    throw std::runtime_error("Collect specified insufficient buffer");
  }
  Reply kept = std::move(found->second);
  retry_buffers_.erase(found);
  return kept;
}

MarshalDispatcher::Reply MarshalDispatcher::StoreRetryBuffer(std::uint16_t id_field, Reply reply) {
  // Ids wrap; once every one of them is taken the search stops instead of spinning forever
  // under the entry lock.
  for (std::uint32_t tries = 0; tries < kRetryIdSpace; ++tries) {
    const auto retry_id = static_cast<std::uint16_t>(++retry_counter_);
    auto [slot, inserted] = retry_buffers_.try_emplace(retry_id);
    if (!inserted) continue;
    const auto kept_size = static_cast<std::uint32_t>(reply.size());
    slot->second = std::move(reply);

    Reply note = StartReply(kReplyRetryNote, id_field);
    TLVWriter out(note, note.size());
    out.WriteUInt16(retry_id);
    out.WriteUInt32(kept_size);
    return note;
  }
  throw std::runtime_error("No free retry buffer identifier");
}

std::uint16_t MarshalDispatcher::NextSessionId(std::unique_ptr<MarshalSession> session) {
  // Id 0 is never handed out; after one full cycle without a free id the open fails.
  for (std::uint32_t tries = 0; tries < kRetryIdSpace; ++tries) {
    const auto id = static_cast<std::uint16_t>(++last_session_id_);
    if (id == 0) continue;
    auto [slot, inserted] = sessions_.try_emplace(id);
    if (!inserted) continue;
    slot->second = std::move(session);
    return id;
  }
  throw std::runtime_error("No free session identifier");
}

}  // namespace tzv
