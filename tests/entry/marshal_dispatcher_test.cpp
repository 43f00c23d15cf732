#include "entry/marshal_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/ptr_container/exception.hpp>
#include <cstring>

#include "tests/entry/fake_service.h"
#include "tests/support/marshal_client.h"

namespace tzv {
namespace {

using test::Events;
using test::FakeService;
using ::testing::ElementsAre;
using zyk::test::BE16;
using zyk::test::BE32;
using zyk::test::Bytes;
using zyk::test::CallRequest;
using zyk::test::CloseRequest;
using zyk::test::CollectRequest;
using zyk::test::Concat;
using zyk::test::ExceptionReply;
using zyk::test::kFill;
using zyk::test::OpenRequest;
using zyk::test::ReplyLength;

constexpr std::uint32_t kCookie = 0xC0FFEE01;

Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    dispatcher_->RegisterService("TEST", std::make_unique<FakeService>(&events_));
  }

  // Runs one exchange in a buffer of `capacity` bytes (at least the request's size) whose
  // bytes behind the request hold kFill; returns the whole buffer.
  Bytes Exchange(const Bytes& request, std::size_t capacity = 0) {
    Bytes buffer(std::max(capacity, request.size()), kFill);
    std::copy(request.begin(), request.end(), buffer.begin());
    dispatcher_->HandleMessage(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    return buffer;
  }

  // The reply alone, checking that nothing behind it changed.
  Bytes Reply(const Bytes& request, std::size_t capacity = 0) {
    Bytes buffer = Exchange(request, std::max<std::size_t>(capacity, 12));
    const std::size_t n = ReplyLength(static_cast<std::uint16_t>(request[1]), buffer);
    Bytes original(buffer.size(), kFill);
    std::copy(request.begin(), request.end(), original.begin());
    EXPECT_TRUE(std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(n), buffer.end(),
                           original.begin() + static_cast<std::ptrdiff_t>(n)))
        << "bytes behind the reply changed";
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }

  std::uint16_t OpenSession() {
    const Bytes reply = Reply(OpenRequest(7, "TEST", Text("go")));
    EXPECT_EQ(reply[0] << 8 | reply[1], 4);
    return static_cast<std::uint16_t>(reply[10] << 8 | reply[11]);
  }

  Events events_;
  std::unique_ptr<MarshalDispatcher> dispatcher_ = std::make_unique<MarshalDispatcher>();
};

TEST_F(DispatcherTest, OpenChecksTheEnvelopeVersion) {
  struct Case {
    std::uint16_t lowest, highest;
    bool accepted;
  };
  const Case cases[] = {
      {2, 5, false}, {0, 0, false}, {0, 1, true}, {1, 1, true}, {1, 0xFFFF, true}};
  for (const auto& c : cases) {
    const Bytes reply = Reply(OpenRequest(0x1234, "TEST", Text("p"), kCookie, c.lowest, c.highest));
    if (c.accepted) {
      EXPECT_EQ(reply[0], 0) << c.lowest << "-" << c.highest;
      EXPECT_EQ(reply[1], 4);
    } else {
      EXPECT_EQ(reply, Concat({BE16(0), BE16(0x1234), BE16(1), BE32(kCookie), BE16(1)}));
    }
  }
}

TEST_F(DispatcherTest, OpenOfAnUnknownNameIsErrorKindTwo) {
  for (std::string_view name : {std::string_view(""), std::string_view("QDX1"),
                                std::string_view("TEST\0", 5), std::string_view("TES")}) {
    EXPECT_EQ(Reply(OpenRequest(3, name, Text("p"))),
              Concat({BE16(0), BE16(3), BE16(2), BE32(kCookie)}));
  }
}

TEST_F(DispatcherTest, OpenRefusedCarriesTheServicePayload) {
  EXPECT_EQ(Reply(OpenRequest(9, "TEST", {})),
            Concat({BE16(0), BE16(9), BE16(3), BE32(kCookie), BE32(2), Bytes{0xDE, 0xAD}}));
  EXPECT_THAT(events_, ElementsAre());
}

TEST_F(DispatcherTest, OpenSucceededLayoutAndSessionIds) {
  EXPECT_EQ(Reply(OpenRequest(5, "TEST", Text("hello"))),
            Concat({BE16(4), BE16(5), BE32(kCookie), BE16(1), BE16(1), BE32(5), Text("hello")}));
  EXPECT_EQ(OpenSession(), 2);
  EXPECT_EQ(Reply(CloseRequest(1)), Concat({BE16(4), BE16(1)}));
  EXPECT_EQ(OpenSession(), 3);  // the counter does not go back
}

TEST_F(DispatcherTest, UnknownSessionsAreErrorKindFour) {
  EXPECT_EQ(Reply(CloseRequest(1)), Concat({BE16(0), BE16(1), BE16(4)}));
  EXPECT_EQ(Reply(CallRequest(77, Text("E"))), Concat({BE16(0), BE16(77), BE16(4)}));
}

TEST_F(DispatcherTest, UnknownMessageTypes) {
  for (std::uint16_t type : {0, 4, 6, 7, 0xFFFF}) {
    const Bytes request = Concat({BE16(type), BE16(0x0102), Bytes(8, 0)});
    const Bytes buffer = Exchange(request, 64);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 31),
              ExceptionReply(0x0102, "Unknown message type"));
  }
}

TEST_F(DispatcherTest, CallActivatesOnlyWhenSessionChanges) {
  const auto first = OpenSession();
  const auto second = OpenSession();
  EXPECT_EQ(Reply(CallRequest(first, Text("Eab"))),
            Concat({BE16(4), BE16(first), BE32(2), Text("ab")}));
  Reply(CallRequest(first, Text("E")));
  Reply(CallRequest(second, Text("E")));
  Reply(CloseRequest(first));   // not current: no deactivation
  Reply(CloseRequest(second));  // current: deactivated, then deleted
  EXPECT_THAT(events_, ElementsAre("activate 1", "call 1", "call 1", "activate 2", "call 2",
                                   "destroy 1", "deactivate 2", "destroy 2"));
}

TEST_F(DispatcherTest, CallWithAPayloadPastTheBufferActivatesNothing) {
  const auto id = OpenSession();
  Bytes request = CallRequest(id, Text("Eabcdefgh"));
  request.resize(request.size() - 1);
  EXPECT_EQ(Reply(request), ExceptionReply(id, ""));
  EXPECT_THAT(events_, ElementsAre());
}

TEST_F(DispatcherTest, StandardExceptionsBecomeTheExceptionReply) {
  const auto id = OpenSession();
  EXPECT_EQ(Reply(CallRequest(id, Text("Tabc")), 64), ExceptionReply(id, "abc"));
  EXPECT_EQ(Reply(OpenRequest(4, "TEST", Text("T")), 64), ExceptionReply(4, "open failed"));
  EXPECT_THROW(Exchange(CallRequest(id, Text("X"))), int);  // not standard: passes through
}

TEST_F(DispatcherTest, ExceptionReplyIsCutToTheBufferAndNotKept) {
  const auto id = OpenSession();
  const std::string text(100, 'z');
  const Bytes buffer = Exchange(CallRequest(id, Concat({Text("T"), Text(text)})), 0);
  ASSERT_EQ(buffer.size(), 8u + 101);  // the request's own size
  const Bytes full = ExceptionReply(id, text);
  EXPECT_EQ(buffer, Bytes(full.begin(), full.begin() + 109));
  // n still gives the full length; nothing was kept for collection.
  EXPECT_EQ(Reply(CollectRequest(1), 64), ExceptionReply(0, "Unknown retry buffer identifier"));
}

TEST_F(DispatcherTest, OversizedReplyIsKeptAndCollected) {
  const auto id = OpenSession();
  const Bytes big = Concat({Text("B"), BE32(100)});
  const Bytes note = Reply(CallRequest(id, big), 16);
  EXPECT_EQ(note, Concat({BE16(6), BE16(id), BE16(1), BE32(108)}));

  EXPECT_EQ(Reply(CollectRequest(1), 107),
            ExceptionReply(0, "Collect specified insufficient buffer"));
  const Bytes collected = Exchange(CollectRequest(1), 108);
  EXPECT_EQ(Bytes(collected.begin(), collected.begin() + 8),
            Concat({BE16(4), BE16(id), BE32(100)}));
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(collected[8 + i], i);
  EXPECT_EQ(Reply(CollectRequest(1), 64), ExceptionReply(0, "Unknown retry buffer identifier"));
  EXPECT_EQ(Reply(CallRequest(id, big), 16)[5], 2);  // the next retry id
}

// Every call's reply is built in the same buffer: shorter replies after longer ones, and
// replies after one too large to keep the room for, carry nothing of the reply before.
TEST_F(DispatcherTest, EachCallReplyHoldsOnlyItsOwnBytes) {
  const auto id = OpenSession();
  const Bytes huge = Concat({Text("B"), BE32(70000)});
  const Bytes note = Reply(CallRequest(id, huge), 16);
  EXPECT_EQ(note, Concat({BE16(6), BE16(id), BE16(1), BE32(70008)}));
  struct Case {
    Bytes payload;
    Bytes reply;
  };
  // clang-format off
  const Case cases[] = {
      {Text("Eab"), Text("ab")},
      {Concat({Text("B"), BE32(5)}), Bytes{0, 1, 2, 3, 4}},
      {Text("Ez"), Text("z")},
      {Text("E"), {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(
        Reply(CallRequest(id, c.payload), 64),
        Concat({BE16(4), BE16(id), BE32(static_cast<std::uint32_t>(c.reply.size())), c.reply}));
  }
  EXPECT_EQ(Reply(CallRequest(id, Text("Tno")), 64), ExceptionReply(id, "no"));
  EXPECT_EQ(Reply(CallRequest(id, Text("Ey")), 64),
            Concat({BE16(4), BE16(id), BE32(1), Text("y")}));

  const Bytes collected = Exchange(CollectRequest(1), 70008);
  for (std::size_t i = 0; i < 70000; ++i) ASSERT_EQ(collected[8 + i], static_cast<std::uint8_t>(i));
}

TEST_F(DispatcherTest, RegisterServiceRefusesNullAndKeepsTheFirst) {
  try {
    dispatcher_->RegisterService("NULL", nullptr);
    ADD_FAILURE();
  } catch (const boost::bad_pointer& e) {
    EXPECT_STREQ(e.what(), "Null pointer in ptr_map_adapter::insert()");
  }
  dispatcher_->RegisterService("TEST", std::make_unique<FakeService>(&events_, "second"));
  EXPECT_THAT(events_, ElementsAre("second destroyed"));
  Reply(OpenRequest(1, "TEST", Text("p")));
  EXPECT_THAT(events_, ElementsAre("second destroyed"));
}

TEST_F(DispatcherTest, DeletionReleasesSessionsBeforeServices) {
  const auto first = OpenSession();
  OpenSession();
  Reply(CallRequest(first, Text("E")));
  Reply(CallRequest(first, Concat({Text("B"), BE32(100)})));  // a kept reply
  events_.clear();
  dispatcher_.reset();
  EXPECT_THAT(events_, ElementsAre("deactivate 1", "destroy 1", "destroy 2", "service destroyed"));
}

TEST_F(DispatcherTest, SessionIdsWrapAndRunOutCleanly) {
  for (int i = 1; i <= 65535; ++i) ASSERT_EQ(OpenSession(), i);
  EXPECT_EQ(Reply(OpenRequest(2, "TEST", Text("p")), 64),
            ExceptionReply(2, "No free session identifier"));
  Reply(CloseRequest(5));
  EXPECT_EQ(OpenSession(), 5);  // the counter came round; 0 is skipped
}

TEST_F(DispatcherTest, RetryIdsWrapThroughZeroAndRunOutCleanly) {
  const auto id = OpenSession();
  const Bytes big = CallRequest(id, Concat({Text("B"), BE32(20)}));
  for (std::uint32_t i = 1; i <= 65536; ++i) {
    const Bytes note = Reply(big, 12);
    ASSERT_EQ(note[4] << 8 | note[5], i & 0xFFFF);
  }
  const Bytes zero = Exchange(CollectRequest(0), 64);  // id 0 was handed out too
  EXPECT_EQ(Bytes(zero.begin(), zero.begin() + 8), Concat({BE16(4), BE16(id), BE32(20)}));
  Reply(big, 12);  // takes 0 again; now every id is taken
  const Bytes refused = Exchange(big, 12);
  const Bytes expected = ExceptionReply(id, "No free retry buffer identifier");
  EXPECT_EQ(Bytes(refused.begin(), refused.begin() + 12),
            Bytes(expected.begin(), expected.begin() + 12));
}

// Every cut of every kind of request, in a heap block of exactly the cut's size: whatever
// the reply, nothing at or past the length is read or written (the sanitizer build checks
// each access), and the buffer starts with a well-formed reply type.
TEST_F(DispatcherTest, EveryTruncationOfEveryRequest) {
  const auto id = OpenSession();
  Reply(CallRequest(id, Concat({Text("B"), BE32(30)})), 12);  // retry id 1 kept
  const Bytes requests[] = {
      OpenRequest(1, "TEST", Text("payload")),
      OpenRequest(1, "TEST", {}),
      OpenRequest(1, "NONE", Text("p")),
      OpenRequest(1, "TEST", Text("p"), 1, 2, 3),
      CloseRequest(99),
      CallRequest(id, Text("Eecho")),
      CallRequest(99, Text("E")),
      CollectRequest(1),
      CollectRequest(9),
  };
  for (const Bytes& request : requests) {
    for (std::size_t cut = 0; cut < request.size(); ++cut) {
      // marshall() hands over no buffer below 12 bytes; shorter cuts are zero-padded.
      const std::size_t length = std::max<std::size_t>(cut, 12);
      auto block = std::make_unique<std::uint8_t[]>(length);
      std::memcpy(block.get(), request.data(), cut);
      dispatcher_->HandleMessage(block.get(), static_cast<std::uint32_t>(length));
      const int type = block[0] << 8 | block[1];
      EXPECT_TRUE(type == 0 || type == 4 || type == 6) << "cut " << cut;
    }
  }
}

}  // namespace
}  // namespace tzv
