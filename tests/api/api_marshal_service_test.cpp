// The "QDX1" service: version negotiation on open, and which session context is current as
// sessions are called and closed.
#include "api/api_marshal_service.h"

#include <gtest/gtest.h>

#include "entry/marshal_dispatcher.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "session/field_reader.h"
#include "tests/support/envelope.h"
#include "tests/support/marshal_client.h"

namespace zyk::test {
namespace {

const Bytes kVersionPayload{0, 4, 0, 0, 0, 4, 1, 0, 0, 1};

TEST(ApiMarshalServiceTest, OpenNegotiatesTheProtocolVersion) {
  struct Case {
    const char* name;
    Bytes payload;
    bool opens;
  };
  const Case cases[] = {
      {"exact version", Fields().U32(0x01000001).U32(0x01000001), true},
      {"wide range", Fields().U32(0).U32(0xFFFFFFFF), true},
      {"only newer", Fields().U32(0x01000002).U32(0x01000002), false},
      {"only older", Fields().U32(0).U32(0x01000000), false},
      {"inverted range", Fields().U32(0x01000002).U32(0x01000000), false},
      {"session flags", Fields().U32(1).U32(0x01000001).U16(0xFFFF), true},
      {"by-reference flag 3", Fields().U32(1).U32(0x01000001).U16(0).U8(3), true},
      {"bytes after the flags", Fields().U32(1).U32(0x01000001).U16(0).U8(1).U32(9), true},
  };
  tzv::ApiMarshalService service;
  for (const Case& c : cases) {
    std::vector<std::uint8_t> reply;
    const auto session = service.Open(c.payload, reply);
    EXPECT_EQ(session != nullptr, c.opens) << c.name;
    // Written before the decision: a refusal tells the caller what this build speaks.
    EXPECT_EQ(reply, kVersionPayload) << c.name;
  }
}

TEST(ApiMarshalServiceTest, MalformedOpenPayloadsThrowTheReaderExceptions) {
  using Reader = tzv::TLVReader;
  tzv::ApiMarshalService service;
  std::vector<std::uint8_t> reply;

  try {
    service.Open({}, reply);
    ADD_FAILURE() << "an empty payload opened";
  } catch (const Reader::InsufficientDataException& e) {
    EXPECT_EQ(e.position, 0u);
    EXPECT_EQ(e.requested, 2u);
    EXPECT_EQ(e.size, 0u);
  }
  try {
    service.Open(Fields().U32(1).U32(0x01000001).U32(0).bytes(), reply);
    ADD_FAILURE() << "a u32 in place of the session flags opened";
  } catch (const Reader::UnexpectedTypeException& e) {
    EXPECT_EQ(e.position, 20u);
    EXPECT_EQ(e.expected, 2u);
    EXPECT_EQ(e.actual, 4);
  }
  try {
    service.Open(Fields().U32(1).U16(1).bytes(), reply);
    ADD_FAILURE() << "a u16 highest version opened";
  } catch (const Reader::UnexpectedTypeException& e) {
    EXPECT_EQ(e.position, 10u);
    EXPECT_EQ(e.expected, 4u);
  }
  EXPECT_TRUE(reply.empty()) << "a failed open wrote its reply";
}

// Objects left registered are destroyed with the session, charged to its own heap counters;
// a borrowed object is left to its owner.
TEST(ApiMarshalServiceTest, ASessionThatEndsDestroysWhatItOwnsOnly) {
  tzv::OpcodeTable table;
  ErrorRecord* lent = nullptr;
  ASSERT_EQ(ErrCreate(&lent, 0), 1);
  const std::uint32_t before = TrackedGetBytesInUse();
  {
    tzv::ApiMarshalSession session(table);
    session.Activate();
    ErrorRecord* owned = nullptr;
    ASSERT_EQ(ErrCreate(&owned, 64), 1);
    session.handles().Create(owned, tzv::kHandleErrorRecord);
    session.handles().Create(lent, tzv::kHandleErrorRecord, tzv::Ownership::kBorrowed);
    session.Deactivate();
  }
  EXPECT_EQ(TrackedGetBytesInUse(), before);
  ErrSet(lent, 0x730000A9, 2, 3, 4);  // still a live record
  EXPECT_EQ(ErrGetCode(lent), 0x730000A9u);
  ErrDestroy(&lent);
}

TEST(ApiMarshalServiceTest, RefusalReachesTheCallerWithTheVersion) {
  Library lib;
  const Bytes expected =
      Concat({BE16(0), BE16(7), BE16(3), BE32(0xC0FFEE01),
              BE32(static_cast<std::uint32_t>(kVersionPayload.size())), kVersionPayload});
  const Exchanged x = lib.Exchange(
      OpenRequest(7, "QDX1", Fields().U32(0x01000002).U32(0x01000002), 0xC0FFEE01), 64);
  EXPECT_EQ(x.Head(expected.size()), expected);
}

// The dispatcher activates a session on its first call and deactivates it only on close.
class CurrentSessionTest : public ::testing::Test {
 protected:
  CurrentSessionTest() { dispatcher_.RegisterService("QDX1", tzv::CreateApiMarshalService()); }

  Bytes Exchange(const Bytes& request) {
    Bytes buffer = request;
    buffer.resize(4096, kFill);
    dispatcher_.HandleMessage(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    return buffer;
  }
  std::uint16_t Open() {
    const Bytes reply = Exchange(OpenRequest(1, "QDX1", Fields().U32(1).U32(0x01000001)));
    EXPECT_EQ(reply[1], tzv::kReplySuccess);
    return static_cast<std::uint16_t>(reply[10] << 8 | reply[11]);
  }
  void CallVersion(std::uint16_t id) { Exchange(CallRequest(id, Fields().U16(0x5c))); }

  tzv::MarshalDispatcher dispatcher_;
};

TEST_F(CurrentSessionTest, ClosingTheCurrentSessionLeavesNoneCurrent) {
  const std::uint16_t a = Open();
  const std::uint16_t b = Open();
  EXPECT_EQ(::SessionCurrentContext(), nullptr) << "opening is not calling";

  CallVersion(a);
  ::SessionContext* const context_a = ::SessionCurrentContext();
  ASSERT_NE(context_a, nullptr);
  CallVersion(b);
  ::SessionContext* const context_b = ::SessionCurrentContext();
  ASSERT_NE(context_b, nullptr);
  EXPECT_NE(context_b, context_a);

  // Closing a session that is not current changes nothing.
  Exchange(CloseRequest(a));
  EXPECT_EQ(::SessionCurrentContext(), context_b);
  Exchange(CloseRequest(b));
  EXPECT_EQ(::SessionCurrentContext(), nullptr);

  const std::uint16_t c = Open();
  CallVersion(c);
  EXPECT_NE(::SessionCurrentContext(), nullptr);
  Exchange(CloseRequest(c));
  EXPECT_EQ(::SessionCurrentContext(), nullptr);
}

}  // namespace
}  // namespace zyk::test
