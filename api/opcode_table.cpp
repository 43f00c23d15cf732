#include "api/opcode_table.h"

#include <array>
#include <exception>
#include <stdexcept>

#include "api/error_handlers.h"
#include "api/identity_handlers.h"
#include "api/session_handlers.h"
#include "session/handle_registry.h"
#include "session/tlv_reader.h"
#include "session/tlv_writer.h"

namespace tzv {
namespace {

// clang-format off
constexpr std::array<OpcodeEntry, 0x85> kHandlerTable{{
    {0x00, HandleErrCreate},
    {0x01, HandleErrDestroy},
    {0x02, HandleErrGetCode},
    {0x03, HandleErrGetClass},
    {0x04, HandleErrGetSubCode},
    {0x05, HandleErrGetLocation},
    {0x06, HandleErrGetData},
    {0x07, HandleErrGetDataLength},
    {0x08, HandleErrGetLine},
    {0x09, HandleErrGetUnit},
    {0x0a, HandleErrSerialize},
    {0x0b, HandleIdentityCreate},
    {0x0c, HandleIdentityDestroy},
    {0x0d, HandleIdentityGetVendorName},
    {0x0e, HandleIdentityGetState},
    {0x0f, HandleErrSetCallout},
    {0x10, HandleErrSetCalloutWithData},
    {0x11, HandleErrSetRaw},
    {0x12, HandleErrSetRawWithData},
    {0x13, nullptr},
    {0x14, nullptr},
    {0x15, nullptr},
    {0x16, nullptr},
    {0x17, nullptr},
    {0x18, nullptr},  // never had a handler
    {0x19, nullptr},
    {0x1a, nullptr},
    {0x1b, nullptr},
    {0x1c, nullptr},
    {0x1d, nullptr},
    {0x1e, nullptr},
    {0x1f, nullptr},
    {0x20, nullptr},
    {0x21, nullptr},
    {0x22, nullptr},
    {0x23, nullptr},
    {0x24, nullptr},
    {0x25, nullptr},
    {0x26, nullptr},
    {0x27, nullptr},
    {0x28, nullptr},
    {0x29, nullptr},
    {0x2a, nullptr},
    {0x2b, nullptr},
    {0x2c, nullptr},
    {0x2d, nullptr},
    {0x2e, nullptr},
    {0x2f, nullptr},
    {0x30, nullptr},
    {0x31, nullptr},
    {0x32, nullptr},
    {0x33, nullptr},
    {0x34, nullptr},
    {0x35, nullptr},
    {0x36, nullptr},
    {0x37, nullptr},
    {0x38, nullptr},
    {0x39, nullptr},
    {0x3a, nullptr},
    {0x3b, nullptr},
    {0x3c, nullptr},
    {0x3d, nullptr},
    {0x3e, nullptr},
    {0x3f, nullptr},
    {0x40, nullptr},
    {0x41, nullptr},
    {0x42, nullptr},
    {0x43, nullptr},
    {0x44, nullptr},
    {0x45, nullptr},
    {0x46, nullptr},
    {0x47, nullptr},
    {0x48, nullptr},
    {0x49, nullptr},
    {0x4a, nullptr},
    {0x4b, nullptr},
    {0x4c, nullptr},
    {0x4d, nullptr},
    {0x4e, nullptr},
    {0x4f, nullptr},
    {0x50, nullptr},
    {0x51, HandleSetStorageDirectory},
    {0x52, nullptr},
    {0x53, nullptr},
    {0x54, nullptr},
    {0x55, nullptr},
    {0x56, HandleGetHandleCount},
    {0x57, HandleTrackedGetBytesInUse},
    {0x58, HandleTrackedGetPeakBytes},
    {0x59, HandleErrGetSummary},
    {0x5a, HandleGetSessionBytesInUse},
    {0x5b, HandleGetSessionPeakBytes},
    {0x5c, HandleGetLibraryVersion},
    {0x5d, nullptr},
    {0x5e, nullptr},
    {0x5f, nullptr},
    {0x60, nullptr},
    {0x61, nullptr},
    {0x62, nullptr},
    {0x63, nullptr},
    {0x64, nullptr},
    {0x65, nullptr},
    {0x66, nullptr},
    {0x67, nullptr},
    {0x68, nullptr},
    {0x69, nullptr},
    {0x6a, nullptr},
    {0x6b, nullptr},
    {0x6c, nullptr},
    {0x6d, nullptr},
    {0x6e, nullptr},
    {0x6f, nullptr},
    {0x70, nullptr},
    {0x71, nullptr},
    {0x72, nullptr},
    {0x73, nullptr},
    {0x74, nullptr},
    {0x75, nullptr},
    {0x76, nullptr},
    {0x77, nullptr},
    {0x78, nullptr},
    {0x79, nullptr},
    {0x7a, nullptr},
    {0x7b, nullptr},
    {0x7c, nullptr},
    {0x7d, nullptr},
    {0x7e, nullptr},
    {0x7f, nullptr},
    {0x80, nullptr},
    {0x81, nullptr},
    {0x82, nullptr},
    {0x83, nullptr},
    {0x84, HandleSetCustomHostId},
}};
// clang-format on

constexpr bool TableIsComplete() {
  for (std::size_t i = 0; i < kHandlerTable.size(); ++i) {
    if (kHandlerTable[i].opcode != i) return false;
  }
  return true;
}
static_assert(TableIsComplete(), "the handler table lists every opcode once, in order");

// The replies that replace whatever a handler wrote when it throws.
// An exception without a description gives a string field of length 0.
void WriteStatus(TLVWriter& writer, ReplyStatus status, const char* text) {
  writer.WriteUInt16Field(status);
  writer.WriteString(text != nullptr && *text != '\0' ? text : nullptr);
}

// Discards whatever the reply held and starts it again with `status`.
TLVWriter Restart(std::vector<std::uint8_t>& reply, ReplyStatus status, const char* text) {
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

OpcodeTable::OpcodeTable(std::span<const OpcodeEntry> entries) {
  for (const OpcodeEntry& entry : entries) {
    if (entry.handler == nullptr) continue;
    if (!handlers_.emplace(entry.opcode, entry.handler).second) {
      throw std::runtime_error("Internal error #34");
    }
  }
}

void OpcodeTable::Dispatch(ApiMarshalSession& session, std::span<const std::uint8_t> request,
                           std::vector<std::uint8_t>& reply) const {
  reply.clear();  // the writer writes from the start; nothing of an earlier reply may stay
  try {
    TLVReader reader(request);
    const std::uint16_t opcode = reader.ReadUInt16Field();
    const auto found = handlers_.find(opcode);
    TLVWriter writer(reply);
    if (found != handlers_.end()) {
      writer.WriteUInt16Field(kStatusHandled);
      found->second(session, reader, writer);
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
