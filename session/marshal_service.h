// What the dispatcher knows of services and sessions: a service is something a session can
// be opened on, a session takes calls. Payloads are marshal fields; their meaning belongs to
// the service.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "session/reply_buffer.h"

namespace tzv {

class MarshalSession {
 public:
  virtual ~MarshalSession() = default;
  // Called when a call arrives for this session while another one (or none) is current.
  virtual void Activate() = 0;
  // Called when the current session is closed, right before it is deleted.
  virtual void Deactivate() = 0;
  // One call: `request` is the call's payload; the reply payload starts empty. `request`
  // may lie in the caller's buffer, which the reply is copied over only after the call.
  virtual void Call(std::span<const std::uint8_t> request, ReplyBuffer& reply) = 0;
};

class MarshalService {
 public:
  virtual ~MarshalService() = default;
  // A new session, or none to refuse; either way `reply` may carry the service's answer.
  virtual std::unique_ptr<MarshalSession> Open(std::span<const std::uint8_t> request,
                                               std::vector<std::uint8_t>& reply) = 0;
};

}  // namespace tzv
