// The exported marshall() of the built libZykorin64.so, loaded as an application loads it.
#include <gtest/gtest.h>

#include "tests/support/marshal_client.h"

namespace zyk::test {
namespace {

constexpr std::uint32_t kCookie = 0xC0FFEE01;

Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

class MarshallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lib_.Release(), 0u); }
  void TearDown() override { EXPECT_EQ(lib_.Release(), 0u); }

  // The reply of one exchange, checking that the bytes behind it kept their value.
  Bytes Reply(const Bytes& request, std::uint32_t capacity = 64) {
    Exchanged x = lib_.Exchange(request, capacity);
    EXPECT_EQ(x.result, 0u);
    const std::size_t n = ReplyLength(request[1], x.buffer);
    EXPECT_TRUE(
        std::equal(x.buffer.begin() + static_cast<std::ptrdiff_t>(n), x.buffer.end(),
                   Expected(request, x.buffer.size()).begin() + static_cast<std::ptrdiff_t>(n)))
        << "bytes behind the reply changed";
    return x.Head(n);
  }

  static Bytes Expected(const Bytes& request, std::size_t size) {
    Bytes b(size, kFill);
    std::copy(request.begin(), request.end(), b.begin());
    return b;
  }

  Library lib_;
};

TEST_F(MarshallTest, ResultCodesOfTheEntry) {
  EXPECT_EQ(lib_.Marshall(nullptr, 0), 0u);
  EXPECT_EQ(lib_.Marshall(nullptr, 5), 1u);
  const Bytes close = CloseRequest(1);
  for (std::uint32_t length : {0u, 4u, 11u}) {
    Exchanged x = lib_.Exchange(close, length);
    EXPECT_EQ(x.result, 2u) << length;
    EXPECT_EQ(x.buffer, Expected(close, x.buffer.size())) << length;
  }
}

TEST_F(MarshallTest, TwelveByteCloseRepliesInPlace) {
  Exchanged x = lib_.Exchange(CloseRequest(1), 12);
  EXPECT_EQ(x.result, 0u);
  EXPECT_EQ(x.Head(6), Concat({BE16(0), BE16(1), BE16(4)}));
  EXPECT_TRUE(x.TailUntouched(6));
}

TEST_F(MarshallTest, EnvelopeErrors) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"type 0", Concat({BE16(0), BE16(9), Bytes(8, 0)}),
       ExceptionReply(9, "Unknown message type")},
      {"type 4", Concat({BE16(4), BE16(9), Bytes(8, 0)}),
       ExceptionReply(9, "Unknown message type")},
      {"type 6", Concat({BE16(6), BE16(9), Bytes(8, 0)}),
       ExceptionReply(9, "Unknown message type")},
      {"version 2-5", OpenRequest(3, "QDX1", {}, kCookie, 2, 5),
       Concat({BE16(0), BE16(3), BE16(1), BE32(kCookie), BE16(1)})},
      {"version 0-0", OpenRequest(3, "QDX1", {}, kCookie, 0, 0),
       Concat({BE16(0), BE16(3), BE16(1), BE32(kCookie), BE16(1)})},
      {"no such service", OpenRequest(3, "NOPE", {}, kCookie, 0, 1),
       Concat({BE16(0), BE16(3), BE16(2), BE32(kCookie)})},
      {"empty name", OpenRequest(3, "", {}), Concat({BE16(0), BE16(3), BE16(2), BE32(kCookie)})},
      {"name with NUL", OpenRequest(3, std::string_view("QDX1\0", 5), {}),
       Concat({BE16(0), BE16(3), BE16(2), BE32(kCookie)})},
      {"close unknown", CloseRequest(7), Concat({BE16(0), BE16(7), BE16(4)})},
      {"call unknown", CallRequest(7, Text("x")), Concat({BE16(0), BE16(7), BE16(4)})},
      {"collect unknown", CollectRequest(1), ExceptionReply(0, "Unknown retry buffer identifier")},
      {"name past the buffer",
       Concat({BE16(1), BE16(3), BE16(1), BE16(1), BE32(kCookie), BE32(200), Text("QDX1")}),
       ExceptionReply(3, "")},
  };
  for (const auto& c : cases) EXPECT_EQ(Reply(c.request), c.reply) << c.what;
}

TEST_F(MarshallTest, ExceptionReplyIsCutToTheBuffer) {
  Exchanged x = lib_.Exchange(CollectRequest(1), 12);
  EXPECT_EQ(x.result, 0u);
  const Bytes full = ExceptionReply(0, "Unknown retry buffer identifier");
  EXPECT_EQ(x.buffer, Bytes(full.begin(), full.begin() + 12));
}

// Every cut of every request kind, in a buffer of exactly the cut's length: a result code
// below 12 bytes, a well-formed reply from 12 on, and never an access past the length.
TEST_F(MarshallTest, EveryTruncationOfEveryRequestKind) {
  const Bytes requests[] = {
      OpenRequest(1, "QDX1", Fields().U32(0x01000001).U32(0x01000001)),
      OpenRequest(1, "QDX1", {}, kCookie, 4, 9),
      CloseRequest(3),
      CallRequest(3, Fields().U16(0x5c)),
      CollectRequest(1),
      Concat({BE16(9), BE16(9), Bytes(12, 0)}),
  };
  for (const Bytes& request : requests) {
    for (std::uint32_t cut = 0; cut <= request.size(); ++cut) {
      Exchanged x = lib_.Exchange(Bytes(request.begin(), request.begin() + cut), cut);
      if (cut < 12) {
        EXPECT_EQ(x.result, 2u);
        continue;
      }
      EXPECT_EQ(x.result, 0u);
      const int type = x.buffer[0] << 8 | x.buffer[1];
      EXPECT_TRUE(type == 0 || type == 4 || type == 6) << "cut " << cut;
    }
  }
}

TEST(MarshallLifecycle, UnloadDeletesTheDispatcherAndReloadStartsAfresh) {
  for (int round = 0; round < 2; ++round) {
    Library lib;
    EXPECT_EQ(lib.Exchange(CloseRequest(1), 12).result, 0u);  // creates the dispatcher
  }  // dlclose: the unload deletes it; LeakSanitizer reports it otherwise
}

}  // namespace
}  // namespace zyk::test
