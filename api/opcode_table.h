// The opcodes of the "QDX1" service and the dispatch of one request: read the opcode, run
// its handler, and make sure every request gets a reply that begins with a status field,
// whatever the handler does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "api/handler_row.h"

namespace tzv {

class ReplyBuffer;

// The first field of every reply.
enum ReplyStatus : std::uint16_t {
  kStatusHandled = 0,
  kStatusStdException = 1,
  kStatusInsufficientData = 2,
  kStatusUnexpectedType = 3,
  kStatusBadTypeLength = 4,
  kStatusNoHandler = 5,
  kStatusUnknownHandle = 6,
  kStatusHandleKindMismatch = 7,
  kStatusRegistryInconsistent = 8,
};

struct OpcodeEntry {
  std::uint16_t opcode;
  OpcodeHandler handler;  // null: the opcode is answered as unknown
};

// Every opcode from 0x00 to 0x84, ascending, assembled at compile time from the handler rows
// of each family (api/*_handlers.h).
std::span<const OpcodeEntry> HandlerTable();

class OpcodeTable {
 public:
  // Throws std::runtime_error "Internal error #34" when an opcode occurs twice.
  OpcodeTable();
  explicit OpcodeTable(std::span<const OpcodeEntry> entries);
  explicit OpcodeTable(std::span<const HandlerRow> rows);
  virtual ~OpcodeTable() = default;

  // Answers `request` into `reply` (empty on entry). Standard exceptions become status
  // replies; others pass on to the caller.
  void Dispatch(CallContext& call, std::span<const std::uint8_t> request,
                ReplyBuffer& reply) const;

 private:
  void Add(std::uint16_t opcode, OpcodeHandler handler);

  std::vector<OpcodeHandler> handlers_;  // by opcode; null: no handler
};

}  // namespace tzv
