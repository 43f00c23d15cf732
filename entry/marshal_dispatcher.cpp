#include "entry/marshal_dispatcher.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "services/core/big_endian.h"
#include "session/field_reader.h"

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

// A reply larger than this gives its room back instead of keeping it for the next call.
constexpr std::size_t kKeptReplyRoom = 64 * 1024;

}  // namespace

// A reply as it goes out: the dispatcher's own head (type, id field, then the fields of the
// reply kind), followed by a body that stays where it was made (a service's or a session's
// reply payload, or a kept reply) until the reply is copied out. The head is kept in two
// big-endian words and written out whole, so that it is never stored bytewise and read back
// wide, which stalls on the way out of every call.
class MarshalDispatcher::Reply {
 public:
  Reply& Start(std::uint16_t type, std::uint16_t id_field) {
    words_[0] = words_[1] = 0;
    head_size_ = 0;
    body_ = {};
    return U16(type).U16(id_field);
  }
  // A reply that is the body alone.
  void Whole(std::span<const std::uint8_t> bytes) {
    words_[0] = words_[1] = 0;
    head_size_ = 0;
    body_ = bytes;
  }

  Reply& U16(std::uint16_t value) { return Append(value, 2); }
  Reply& U32(std::uint32_t value) { return Append(value, 4); }
  // The body, after its size as a u32.
  Reply& SizedBody(std::span<const std::uint8_t> body) {
    U32(static_cast<std::uint32_t>(body.size()));
    body_ = body;
    return *this;
  }

  std::size_t size() const { return head_size_ + body_.size(); }
  // Writes the size() bytes of the reply at `out`.
  void CopyTo(std::uint8_t* out) const {
    if (head_size_ == 8) {  // a call's reply
      StoreU32BE(out, static_cast<std::uint32_t>(words_[0] >> 32));
      StoreU32BE(out + 4, static_cast<std::uint32_t>(words_[0]));
    } else {
      const std::size_t first = std::min<std::size_t>(head_size_, 8);
      PutHigh(out, words_[0], first);
      PutHigh(out + first, words_[1], head_size_ - first);
    }
    if (!body_.empty()) std::memcpy(out + head_size_, body_.data(), body_.size());
  }

 private:
  // The head is at most 16 bytes; its fields start at even offsets and are 2 or 4 long, so
  // that a field lies in one word or ends the first and starts the second.
  Reply& Append(std::uint32_t value, std::size_t n) {
    const std::size_t in_first = head_size_ < 8 ? std::min<std::size_t>(8 - head_size_, n) : 0;
    if (in_first != 0) {
      words_[0] |= std::uint64_t{value >> 8 * (n - in_first)} << 8 * (8 - head_size_ - in_first);
    }
    if (in_first != n) {
      const std::size_t in_second = n - in_first;
      const std::size_t at = head_size_ + in_first - 8;
      const std::uint64_t low = value & (0xFFFFFFFFu >> 8 * (4 - in_second));
      words_[1] |= low << 8 * (8 - at - in_second);
    }
    head_size_ += n;
    return *this;
  }
  // The first n (0, 2, 4, 6 or 8) bytes of `word`, big-endian.
  static void PutHigh(std::uint8_t* out, std::uint64_t word, std::size_t n) {
    if (n == 8) {
      StoreU32BE(out, static_cast<std::uint32_t>(word >> 32));
      StoreU32BE(out + 4, static_cast<std::uint32_t>(word));
      return;
    }
    if (n & 4) {
      StoreU32BE(out, static_cast<std::uint32_t>(word >> 32));
      out += 4;
      word <<= 32;
    }
    if (n & 2) StoreU16BE(out, static_cast<std::uint16_t>(word >> 48));
  }

  std::uint64_t words_[2] = {0, 0};
  std::size_t head_size_ = 0;
  std::span<const std::uint8_t> body_;
};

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
  // The bytes of an open's service reply or of a collected reply, while the reply is out.
  std::vector<std::uint8_t> held;
  try {
    ByteStreamReader reader(buffer, length);
    const std::uint16_t type = reader.ReadUInt16();
    id_field = reader.ReadUInt16();
    Reply reply;
    switch (type) {
      case kMessageOpen:
        Open(id_field, reader, held, reply);
        break;
      case kMessageClose:
        Close(id_field, reader, reply);
        break;
      case kMessageCall:
        Call(id_field, reader, reply);
        break;
      case kMessageCollect:
        Collect(reader, length, held, reply);
        break;
      default:
        throw std::runtime_error("Unknown message type");
    }
    if (reply.size() > length) StoreRetryBuffer(id_field, reply);
    // The request is read to its end by now; the reply goes over it in one copy.
    reply.CopyTo(buffer);
  } catch (const std::exception& e) {
    WriteExceptionReply(buffer, length, id_field, e.what());
  }
  if (call_reply_.capacity() > kKeptReplyRoom) call_reply_.release();
}

void MarshalDispatcher::Open(std::uint16_t request_id, ByteStreamReader& reader,
                             std::vector<std::uint8_t>& service_reply, Reply& reply) {
  const std::uint16_t lowest = reader.ReadUInt16();
  const std::uint16_t highest = reader.ReadUInt16();
  const std::uint32_t cookie = reader.ReadUInt32();

  if (lowest > kEnvelopeVersion || highest < kEnvelopeVersion) {
    reply.Start(kReplyError, request_id).U16(kErrorVersion).U32(cookie).U16(kEnvelopeVersion);
    return;
  }

  const auto name_bytes = reader.ReadSpan(reader.ReadUInt32());
  std::string name(name_bytes.begin(), name_bytes.end());
  auto service = services_.find(name);
  if (service == services_.end()) {
    reply.Start(kReplyError, request_id).U16(kErrorNoService).U32(cookie);
    return;
  }

  const auto payload = reader.ReadSpan(reader.ReadUInt32());
  service_reply.clear();
  std::unique_ptr<MarshalSession> session = service->second->Open(payload, service_reply);
  if (!session) {
    reply.Start(kReplyError, request_id)
        .U16(kErrorServiceRefused)
        .U32(cookie)
        .SizedBody(service_reply);
    return;
  }

  const std::uint16_t session_id = NextSessionId(std::move(session));
  reply.Start(kReplySuccess, request_id)
      .U32(cookie)
      .U16(kEnvelopeVersion)
      .U16(session_id)
      .SizedBody(service_reply);
}

void MarshalDispatcher::Close(std::uint16_t session_id, ByteStreamReader&, Reply& reply) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) {
    reply.Start(kReplyError, session_id).U16(kErrorUnknownSession);
    return;
  }
  std::unique_ptr<MarshalSession> session = std::move(found->second);
  sessions_.erase(found);
  if (session.get() == current_session_) {
    current_session_ = nullptr;
    session->Deactivate();
  }
  session.reset();
  reply.Start(kReplySuccess, session_id);
}

inline void MarshalDispatcher::Call(std::uint16_t session_id, ByteStreamReader& reader,
                                    Reply& reply) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) {
    reply.Start(kReplyError, session_id).U16(kErrorUnknownSession);
    return;
  }
  const auto payload = reader.ReadSpan(reader.ReadUInt32());
  MarshalSession* session = found->second.get();
  if (session != current_session_) {
    current_session_ = session;
    session->Activate();
  }
  call_reply_.clear();
  session->Call(payload, call_reply_);
  reply.Start(kReplySuccess, session_id).SizedBody(call_reply_.bytes());
}

void MarshalDispatcher::Collect(ByteStreamReader& reader, std::uint32_t length,
                                std::vector<std::uint8_t>& kept, Reply& reply) {
  const std::uint16_t retry_id = reader.ReadUInt16();
  auto found = retry_buffers_.find(retry_id);
  if (found == retry_buffers_.end()) throw std::runtime_error("Unknown retry buffer identifier");
  if (found->second.size() > length) {
    throw std::runtime_error("Collect specified insufficient buffer");
  }
  kept = std::move(found->second);
  retry_buffers_.erase(found);
  reply.Whole(kept);
}

void MarshalDispatcher::StoreRetryBuffer(std::uint16_t id_field, Reply& reply) {
  // Copied first, so that a failed copy leaves no empty buffer behind.
  std::vector<std::uint8_t> copy(reply.size());
  reply.CopyTo(copy.data());
  // Ids wrap; once every one of them is taken the search stops instead of spinning forever
  // under the entry lock.
  for (std::uint32_t tries = 0; tries < kRetryIdSpace; ++tries) {
    const auto retry_id = static_cast<std::uint16_t>(++retry_counter_);
    auto [slot, inserted] = retry_buffers_.try_emplace(retry_id);
    if (!inserted) continue;
    const auto kept_size = static_cast<std::uint32_t>(copy.size());
    slot->second = std::move(copy);
    reply.Start(kReplyRetryNote, id_field).U16(retry_id).U32(kept_size);
    return;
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
