#include "api/opcode_table.h"

#include <array>
#include <exception>
#include <span>
#include <stdexcept>

#include "api/handler_families.h"
#include "api/handler_frame.h"
#include "api/opcodes.h"
#include "session/field_reader.h"
#include "session/field_writer.h"
#include "session/handle_registry.h"

namespace tzv {
namespace {

constexpr bool RowsInFamily(HandlerFamily family, std::span<const HandlerRow> rows) {
  for (const HandlerRow& row : rows) {
    if (FamilyOf(row.opcode) != family) return false;
  }
  return true;
}
// clang-format off
#define ZYK_FAMILY_CHECK(family)                                                    \
  static_assert(RowsInFamily(HandlerFamily::k##family, k##family##Handlers),        \
                "a row of k" #family "Handlers serves an opcode of another family " \
                "(api/opcodes.h)");
// clang-format on
ZYK_HANDLER_FAMILIES(ZYK_FAMILY_CHECK)
#undef ZYK_FAMILY_CHECK

// A row past the list is left to its family's check.
constexpr bool EveryOpcodeOnceOrUnserved() {
  std::array<int, kOpcodeCount> rows{};
  for (const FamilyRows& family : kFamilies) {
    for (const HandlerRow& row : family.rows) {
      if (Code(row.opcode) < kOpcodeCount) ++rows[Code(row.opcode)];
    }
  }
  for (std::uint16_t code = 0; code < kOpcodeCount; ++code) {
    const bool unserved = FamilyOf(static_cast<Opcode>(code)) == HandlerFamily::kUnserved;
    if (rows[code] != (unserved ? 0 : 1)) return false;
  }
  return true;
}
static_assert(EveryOpcodeOnceOrUnserved(),
              "every opcode has exactly one row, or none and the family Unserved");

constexpr std::array<OpcodeEntry, kOpcodeCount> Assemble() {
  std::array<OpcodeEntry, kOpcodeCount> table{};
  for (std::uint16_t code = 0; code < kOpcodeCount; ++code) table[code] = {code, nullptr};
  for (const FamilyRows& family : kFamilies) {
    for (const HandlerRow& row : family.rows) {
      if (Code(row.opcode) < kOpcodeCount) table[Code(row.opcode)].handler = row.handler;
    }
  }
  return table;
}

constexpr std::array<OpcodeEntry, kOpcodeCount> kHandlerTable = Assemble();

constexpr bool ListIsComplete() {
  std::uint16_t next = 0;
  bool in_order = true;
#define ZYK_OPCODE_CHECK(code, name, family) in_order = in_order && code == next++;
  ZYK_OPCODES(ZYK_OPCODE_CHECK)
#undef ZYK_OPCODE_CHECK
  return in_order && next == kOpcodeCount;
}
static_assert(ListIsComplete(), "the opcode list names every opcode once, in order");

// The replies that replace whatever a handler wrote when it throws.
// An exception without a description gives a string field of length 0.
void WriteStatus(TLVWriter& writer, ReplyStatus status, const char* text) {
  writer.WriteUInt16Field(status);
  writer.WriteString(text != nullptr && *text != '\0' ? text : nullptr);
}

// Discards whatever the reply held and starts it again with `status`.
TLVWriter Restart(ReplyBuffer& reply, ReplyStatus status, const char* text) {
  reply.clear();
  TLVWriter writer(reply);
  WriteStatus(writer, status, text);
  return writer;
}

// The reader's positions and counts are 64-bit; the reply carries their low 16 bits.
std::uint16_t Low16(std::uint64_t value) {
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::span<const OpcodeEntry> HandlerTable() {
  return kHandlerTable;
}

OpcodeTable::OpcodeTable() : OpcodeTable(HandlerTable()) {}

// A slot for every opcode in one allocation: a table is built with every dispatcher, which
// a fuzzing run makes anew for each input.
OpcodeTable::OpcodeTable(std::span<const OpcodeEntry> entries) {
  handlers_.assign(kOpcodeCount, nullptr);
  for (const OpcodeEntry& entry : entries) Add(entry.opcode, entry.handler);
}

OpcodeTable::OpcodeTable(std::span<const HandlerRow> rows) {
  handlers_.assign(kOpcodeCount, nullptr);
  for (const HandlerRow& row : rows) Add(Code(row.opcode), row.handler);
}

void OpcodeTable::Add(std::uint16_t opcode, OpcodeHandler handler) {
  if (handler == nullptr) return;
  if (opcode >= handlers_.size()) handlers_.resize(opcode + 1u, nullptr);
  if (handlers_[opcode] != nullptr) throw std::runtime_error("Internal error #34");
  handlers_[opcode] = handler;
}

void OpcodeTable::Dispatch(CallContext& call, std::span<const std::uint8_t> request,
                           ReplyBuffer& reply) const {
  reply.clear();  // the writer writes from the start; nothing of an earlier reply may stay
  try {
    TLVReader reader(request);
    const std::uint16_t opcode = reader.ReadUInt16Field();
    const OpcodeHandler handler = opcode < handlers_.size() ? handlers_[opcode] : nullptr;
    TLVWriter writer(reply);
    if (handler != nullptr) {
      writer.WriteUInt16Field(kStatusHandled);
      handler(call, reader, writer);
    } else {
      WriteStatus(writer, kStatusNoHandler, nullptr);
      writer.WriteUInt16Field(opcode);
    }
  } catch (const ByteStreamReader::InsufficientDataException& e) {
    TLVWriter writer = Restart(reply, kStatusInsufficientData, e.what());
    writer.WriteUInt16Field(Low16(e.position));
    writer.WriteUInt16Field(Low16(e.requested));
    writer.WriteUInt16Field(Low16(e.size));
  } catch (const TLVReader::UnexpectedTypeException& e) {
    TLVWriter writer = Restart(reply, kStatusUnexpectedType, e.what());
    writer.WriteUInt16Field(Low16(e.position));
    writer.WriteUInt16Field(Low16(e.expected));
    writer.WriteUInt16Field(e.actual);
  } catch (const TLVReader::BadTypeLengthException& e) {
    TLVWriter writer = Restart(reply, kStatusBadTypeLength, e.what());
    writer.WriteUInt16Field(Low16(e.position));
    writer.WriteUInt16Field(Low16(e.type));
    writer.WriteUInt16Field(Low16(e.expected));
    writer.WriteUInt16Field(Low16(e.actual));
  } catch (const HandleRegistry::UnknownHandleException& e) {
    TLVWriter writer = Restart(reply, kStatusUnknownHandle, e.what());
    writer.WriteUInt32Field(e.handle());
  } catch (const HandleRegistry::HandleTypeMismatchException& e) {
    TLVWriter writer = Restart(reply, kStatusHandleKindMismatch, e.what());
    writer.WriteUInt32Field(e.handle());
    writer.WriteUInt32Field(e.registered_kind());
    writer.WriteUInt32Field(e.asked_kind());
  } catch (const HandleRegistry::InternalHandleException& e) {
    TLVWriter writer = Restart(reply, kStatusRegistryInconsistent, e.what());
    writer.WriteUInt32Field(e.handle());
    writer.WriteUInt32Field(e.second_handle());
    writer.WriteUInt16Field(e.line());
  } catch (const std::exception& e) {
    Restart(reply, kStatusStdException, e.what());
  }
}

}  // namespace tzv
