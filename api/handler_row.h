// What a handler family hands the opcode table: one row per opcode, with the handler its
// declaration makes (api/handler_frame.h). Below both the frame and the table, so that the
// table can gather the families' rows and the frame can make them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "api/opcodes.h"
#include "session/field_reader.h"

namespace tzv {

struct CallContext;
class TLVReader;
class TLVWriter;

// Reads its arguments on from `request` and appends its output to `reply`; may throw.
using OpcodeHandler = void (*)(CallContext& call, TLVReader& request, TLVWriter& reply);

enum class SessionLock { kNone, kHeld };

// What a request or reply field means to the caller.
enum class FieldRole : std::uint8_t {
  kValue,        // a number, text or bytes
  kHandle,       // names an object of the field's kind; 0 names none
  kDestroyed,    // names the object the call destroys; its handle goes when the call succeeds
  kErrorRecord,  // the error record the operation reports a failure in; 0 names none
  kNewHandle,    // the handle of a new object, the caller's until its destroy opcode
  kBorrowed,     // the handle of an object that another object keeps
  kOk,           // the operation's result: the fields after it follow only when it is not 0
  kConstant,     // always the field's constant
};

// One field as the frame reads or writes it: its wire type, its role, the handle kind of a
// handle field (0 for the others) and the value of a constant one.
struct FieldShape {
  FieldType type;
  FieldRole role;
  std::uint32_t kind = 0;
  std::uint32_t constant = 0;
};

// One row of a handler family (api/handler_frame.h makes them): the opcode, its name from
// the opcode list, the handler its declaration makes, whether it holds the session lock, and
// its request and reply fields in wire order (the opcode and the status field left out).
// Only the opcode and the handler reach the table that serves the calls; the fields are for
// the reference (tools/api_reference) and the tests.
struct HandlerRow {
  Opcode opcode;
  std::string_view name;
  OpcodeHandler handler;
  SessionLock lock;
  std::span<const FieldShape> request;
  std::span<const FieldShape> reply;
};

}  // namespace tzv
