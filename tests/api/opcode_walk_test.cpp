// Every opcode of the table, each sent a malformed request through marshall(): an opcode with
// a handler answers with the reader's status (or, reading no field, its reply), the others
// with status 5, and no request leaves anything on the session's heap.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zyk::test
