// The process-wide dispatcher behind marshall(): named services, open sessions and the
// replies that did not fit into the caller's buffer.
#pragma once

#include <boost/ptr_container/ptr_map.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/marshal_service.h"

namespace tzv {

class ByteStreamReader;

// Envelope message and reply types.
enum MessageType : std::uint16_t {
  kMessageOpen = 1,
  kMessageClose = 2,
  kMessageCall = 3,
  kMessageCollect = 5,
};
enum ReplyType : std::uint16_t {
  kReplyError = 0,
  kReplySuccess = 4,
  kReplyRetryNote = 6,
};
enum ErrorKind : std::uint16_t {
  kErrorVersion = 1,
  kErrorNoService = 2,
  kErrorServiceRefused = 3,
  kErrorUnknownSession = 4,
  kErrorException = 5,
};

inline constexpr std::uint16_t kEnvelopeVersion = 1;

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // Takes ownership of `service`; a name already registered keeps its first service.
  virtual void RegisterService(const std::string& name,
                               std::unique_ptr<MarshalService> service) = 0;
  // One exchange in place: the request in the first `length` bytes of `buffer`, the reply
  // written over it from offset 0; nothing at or past `length` is read or written.
  // REQUIRES: length >= 12, so that a retry note always fits.
  virtual void HandleMessage(std::uint8_t* buffer, std::uint32_t length) = 0;
};

class MarshalDispatcher final : public MessageHandler {
 public:
  MarshalDispatcher() = default;
  ~MarshalDispatcher() override;
  MarshalDispatcher(const MarshalDispatcher&) = delete;
  MarshalDispatcher& operator=(const MarshalDispatcher&) = delete;

  void RegisterService(const std::string& name, std::unique_ptr<MarshalService> service) override;
  void HandleMessage(std::uint8_t* buffer, std::uint32_t length) override;

 private:
  class Reply;

  // Each request kind reads its body and sets `reply`.
  void Open(std::uint16_t request_id, ByteStreamReader& reader,
            std::vector<std::uint8_t>& service_reply, Reply& reply);
  void Close(std::uint16_t session_id, ByteStreamReader& reader, Reply& reply);
  // Inlined into HandleMessage: a call is the exchange that has to be fast.
  [[gnu::always_inline]] inline void Call(std::uint16_t session_id, ByteStreamReader& reader,
                                          Reply& reply);
  void Collect(ByteStreamReader& reader, std::uint32_t length, std::vector<std::uint8_t>& kept,
               Reply& reply);
  // Keeps a copy of `reply` under a new retry id and makes `reply` the note that names it.
  void StoreRetryBuffer(std::uint16_t id_field, Reply& reply);
  // Enters `session` under the next free id and returns the id.
  std::uint16_t NextSessionId(std::unique_ptr<MarshalSession> session);

  std::map<std::uint16_t, std::unique_ptr<MarshalSession>> sessions_;
  std::uint16_t last_session_id_ = 0;
  boost::ptr_map<std::string, MarshalService> services_;
  MarshalSession* current_session_ = nullptr;
  std::map<std::uint16_t, std::vector<std::uint8_t>> retry_buffers_;
  std::uint64_t retry_counter_ = 0;
  // Every call's reply payload is built here; its room is kept from call to call.
  ReplyBuffer call_reply_;
};

}  // namespace tzv
