// What a handler family hands the opcode table: one row per opcode, with the handler its
// declaration makes (api/handler_frame.h). Below both the frame and the table, so that the
// table can gather the families' rows and the frame can make them.
#pragma once

#include <string_view>

#include "api/opcodes.h"

namespace tzv {

struct CallContext;
class TLVReader;
class TLVWriter;

// Reads its arguments on from `request` and appends its output to `reply`; may throw.
using OpcodeHandler = void (*)(CallContext& call, TLVReader& request, TLVWriter& reply);

enum class SessionLock { kNone, kHeld };

// One row of a handler family (api/handler_frame.h makes them): the opcode, its name from
// the opcode list, the handler its declaration makes, and whether it holds the session lock.
struct HandlerRow {
  Opcode opcode;
  std::string_view name;
  OpcodeHandler handler;
  SessionLock lock;
};

}  // namespace tzv
