// Every opcode of the table, each sent a malformed request through marshall(): an opcode with
// a handler answers with the reader's status (or, reading no field, its reply), the others
// with status 5, and no request leaves anything on the session's heap. And every row, sent
// the request its field description makes: what it reads and writes is what it describes.
#include <gtest/gtest.h>

#include "api/handler_families.h"
#include "api/opcode_table.h"
#include "api/opcodes.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

constexpr std::uint16_t kStatusHandled = 0;
constexpr std::uint16_t kStatusInsufficientData = 2;
constexpr std::uint16_t kStatusUnexpectedType = 3;
constexpr std::uint16_t kStatusNoHandler = 5;

std::uint32_t SessionBytes(const ApiSession& session) {
  ReplyFields reply(session.Call(Fields().U16(tzv::Opcode::kGetSessionBytesInUse)));
  EXPECT_EQ(reply.Status(), 0);
  return reply.U32();
}

TEST(OpcodeWalk, EveryOpcodeAnswersAMalformedRequestAndKeepsNothing) {
  Library lib;
  ApiSession session(lib);
  const auto table = tzv::HandlerTable();
  ASSERT_EQ(table.size(), tzv::kOpcodeCount);
  for (const tzv::OpcodeEntry& entry : table) {
    SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << entry.opcode);
    const std::uint32_t before = SessionBytes(session);
    // A text where every handler's first field is a number or a handle, and where the two
    // that begin with a text expect the error record's handle after it.
    ReplyFields reply(session.Call(Fields().U16(entry.opcode).String("malformed")));
    const std::uint16_t status = reply.Status();
    if (entry.handler == nullptr) {
      EXPECT_EQ(status, kStatusNoHandler);
    } else {
      EXPECT_TRUE(status == kStatusHandled || status == kStatusInsufficientData ||
                  status == kStatusUnexpectedType)
          << "status " << status;
    }
    EXPECT_EQ(SessionBytes(session), before);
  }
}

// A request of the row's fields, each with its simplest value: 0, no bytes, no text, handle 0.
Fields RequestOf(const tzv::HandlerRow& row, std::size_t field_count) {
  Fields request;
  request.U16(row.opcode);
  for (std::size_t i = 0; i < field_count; ++i) {
    switch (row.request[i].type) {
      case tzv::kFieldByte:
        request.U8(0);
        break;
      case tzv::kFieldUInt16:
        request.U16(0);
        break;
      case tzv::kFieldUInt32:
        request.U32(0);
        break;
      case tzv::kFieldInt32:
        request.I32(0);
        break;
      case tzv::kFieldBlob:
      case tzv::kFieldBlobByAddress:
        request.Blob({});
        break;
      case tzv::kFieldString:
      case tzv::kFieldStringByAddress:
        request.NoString();
        break;
    }
  }
  return request;
}

// Reads one field of `type` off `reply` and returns its value (0 for bytes and texts).
std::uint32_t ReadAs(ReplyFields& reply, tzv::FieldType type) {
  switch (type) {
    case tzv::kFieldByte:
      return reply.U8();
    case tzv::kFieldUInt16:
      return reply.U16();
    case tzv::kFieldUInt32:
      return reply.U32();
    case tzv::kFieldInt32:
      return static_cast<std::uint32_t>(reply.I32());
    case tzv::kFieldBlob:
    case tzv::kFieldBlobByAddress:
      reply.Blob();
      return 0;
    case tzv::kFieldString:
    case tzv::kFieldStringByAddress:
      reply.String();
      return 0;
  }
  return 0;
}

// The request without its last field runs out of bytes, so every field described is read;
// the whole request is read to its end; the reply holds the fields described, in their
// order and types, and ends after ok 0 or after the last of them.
TEST(OpcodeWalk, EveryRowReadsAndWritesTheFieldsItDescribes) {
  Library lib;
  ApiSession session(lib);
  for (const tzv::FamilyRows& family : tzv::kFamilies) {
    for (const tzv::HandlerRow& row : family.rows) {
      SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << tzv::Code(row.opcode));
      if (!row.request.empty()) {
        ReplyFields cut(session.Call(RequestOf(row, row.request.size() - 1)));
        EXPECT_EQ(cut.Status(), kStatusInsufficientData);
      }
      ReplyFields reply(session.Call(RequestOf(row, row.request.size())));
      ASSERT_EQ(reply.Status(), kStatusHandled);
      for (const tzv::FieldShape& shape : row.reply) {
        const std::uint32_t value = ReadAs(reply, shape.type);
        if (shape.role == tzv::FieldRole::kConstant) {
          EXPECT_EQ(value, shape.constant);
        }
        if (shape.role == tzv::FieldRole::kOk && value == 0) break;
      }
      EXPECT_TRUE(reply.AtEnd());
    }
  }
}

}  // namespace
}  // namespace zyk::test
