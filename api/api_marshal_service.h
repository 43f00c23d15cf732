// The "QDX1" service: it negotiates the API protocol version and opens sessions, each with
// its own context and handles, whose calls run through the service's opcode table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "api/opcode_table.h"
#include "session/handle_registry.h"
#include "session/marshal_service.h"
#include "session/session_context.h"

namespace tzv {

// The API protocol version of this build.
inline constexpr std::uint32_t kApiProtocolVersion = 0x01000001;

class ApiMarshalSession final : public MarshalSession {
 public:
  // The table is the service's; it must outlive the session.
  explicit ApiMarshalSession(const OpcodeTable& table) : table_(&table) {}
  // Destroys the objects still registered, then the handles, then the context.
  ~ApiMarshalSession() override;

  void Activate() override;
  void Deactivate() override;
  void Call(std::span<const std::uint8_t> request, ReplyBuffer& reply) override;

  SessionContext& context() { return context_; }
  HandleRegistry& handles() { return handles_; }

 private:
  const OpcodeTable* table_;
  SessionContext context_;
  HandleRegistry handles_;
};

class ApiMarshalService final : public MarshalService {
 public:
  ApiMarshalService() = default;

  // Reads the caller's version range and answers with this build's version; a session when
  // the range holds it, none otherwise. Malformed payloads throw the reader's exceptions.
  std::unique_ptr<MarshalSession> Open(std::span<const std::uint8_t> request,
                                       std::vector<std::uint8_t>& reply) override;

 private:
  OpcodeTable table_;
};

std::unique_ptr<MarshalService> CreateApiMarshalService();

}  // namespace tzv
