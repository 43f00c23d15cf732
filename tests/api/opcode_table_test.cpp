// Dispatch of one request: the status field every reply begins with, and the replies that
// replace a handler's output when something throws.
#include <gtest/gtest.h>

#include <stdexcept>

#include "api/api_marshal_service.h"
#include "api/error_handlers.h"
#include "api/handler_frame.h"
#include "api/opcode_table.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

class OpcodeDispatchTest : public ::testing::Test {
 protected:
  Library lib_;
  ApiSession session_{lib_};
};

TEST_F(OpcodeDispatchTest, MalformedOpcodeFieldsGetTheReaderStatus) {
  struct Case {
    const char* name;
    Bytes request;
    Bytes reply;
  };
  const Bytes empty_text = Fields().NoString();
  const Case cases[] = {
      {"empty request", {}, Concat({Fields().U16(2), empty_text, Fields().U16(0).U16(2).U16(0)})},
      {"u32 first", Fields().U32(0),
       Concat({Fields().U16(3), empty_text, Fields().U16(0).U16(2).U16(4)})},
      {"u16 of length 4", Bytes{0, 2, 0, 0, 0, 4, 0, 0, 0, 0},
       Concat({Fields().U16(4), empty_text, Fields().U16(0).U16(2).U16(2).U16(4)})},
      {"one value byte", Bytes{0, 2, 0, 0, 0, 2, 0},
       Concat({Fields().U16(2), empty_text, Fields().U16(6).U16(2).U16(7)})},
  };
  for (const Case& c : cases) EXPECT_EQ(session_.Call(c.request), c.reply) << c.name;
  EXPECT_EQ(session_.Call({}).size(), 38u);
}

TEST_F(OpcodeDispatchTest, OpcodesWithoutHandlerAnswerStatusFive) {
  EXPECT_EQ(session_.Call(Fields().U16(0x85)),
            (Bytes{0, 2, 0, 0, 0, 2, 0, 5, 0, 0x1E, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0x85}));
  EXPECT_EQ(session_.Call(Fields().U16(0x18)),
            (Bytes{0, 2, 0, 0, 0, 2, 0, 5, 0, 0x1E, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0x18}));
  EXPECT_EQ(session_.Call(Fields().U16(0xFFFF)), Concat({Fields().U16(5).NoString().U16(0xFFFF)}));
}

TEST_F(OpcodeDispatchTest, BytesAfterTheLastArgumentAreIgnored) {
  ReplyFields reply(session_.Call(Fields().U16(0x56).U32(7).String("left over")));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_TRUE(reply.AtEnd());
}

// A table of test handlers, run through a real session of the static core.
class DispatchFixture : public ::testing::Test {
 protected:
  static void WritesThenUnknownHandle(tzv::CallContext& call, tzv::TLVReader&,
                                      tzv::TLVWriter& reply) {
    reply.WriteUInt32Field(1234);
    reply.WriteString("partial output");
    call.handles.Lookup(5, tzv::kHandleErrorRecord);
  }
  static void ThrowsAbc(tzv::CallContext&, tzv::TLVReader&, tzv::TLVWriter& reply) {
    reply.WriteUInt32Field(1);
    throw std::runtime_error("abc");
  }
  static void ThrowsEmptyText(tzv::CallContext&, tzv::TLVReader&, tzv::TLVWriter&) {
    throw std::runtime_error("");
  }
  static void SkipsThenReads(tzv::CallContext&, tzv::TLVReader& request, tzv::TLVWriter&) {
    request.ReadBlob();
    request.ReadUInt32Field();
  }
  static void ThrowsMismatch(tzv::CallContext&, tzv::TLVReader&, tzv::TLVWriter&) {
    throw tzv::HandleRegistry::HandleTypeMismatchException(0x10002, 6, 5);
  }
  static void ThrowsInternal(tzv::CallContext&, tzv::TLVReader&, tzv::TLVWriter&) {
    throw tzv::HandleRegistry::InternalHandleException(7, 9, 232);
  }
  static void ThrowsInteger(tzv::CallContext&, tzv::TLVReader&, tzv::TLVWriter&) { throw 42; }

  static constexpr tzv::OpcodeEntry kEntries[] = {
      {1, WritesThenUnknownHandle}, {2, ThrowsAbc},      {3, ThrowsEmptyText}, {4, SkipsThenReads},
      {5, ThrowsMismatch},          {6, ThrowsInternal}, {7, ThrowsInteger},
  };

  Bytes Call(const Bytes& request) {
    tzv::ReplyBuffer reply;
    session_.Call(request, reply);
    return Bytes(reply.begin(), reply.end());
  }

  tzv::OpcodeTable table_{kEntries};
  tzv::ApiMarshalSession session_{table_};
};

TEST_F(DispatchFixture, AnExceptionReplacesEverythingTheHandlerWrote) {
  const Bytes unknown = Call(Fields().U16(1));
  EXPECT_EQ(unknown, Concat({Fields().U16(6).NoString().U32(5)}));
  EXPECT_EQ(unknown.size(), 24u);
  EXPECT_EQ(Call(Fields().U16(2)), Concat({Fields().U16(1).String("abc")}));
  EXPECT_EQ(Call(Fields().U16(3)), Concat({Fields().U16(1).NoString()}));
  EXPECT_EQ(Call(Fields().U16(5)), Concat({Fields().U16(7).NoString().U32(0x10002).U32(6).U32(5)}));
  EXPECT_EQ(Call(Fields().U16(6)), Concat({Fields().U16(8).NoString().U32(7).U32(9).U16(232)}));
}

TEST_F(DispatchFixture, PositionsPastSixteenBitsReportTheirLowBits) {
  const Bytes big(70000, 0x33);
  ReplyFields reply(Call(Fields().U16(4).Blob(big)));
  EXPECT_EQ(reply.Status(), 2);
  EXPECT_EQ(reply.String(), "");
  const std::uint32_t end = 8 + 6 + 70000;  // opcode field, blob header, blob
  EXPECT_EQ(reply.U16(), static_cast<std::uint16_t>(end));
  EXPECT_EQ(reply.U16(), 2);
  EXPECT_EQ(reply.U16(), static_cast<std::uint16_t>(end));
}

TEST_F(DispatchFixture, NonStandardExceptionsPassToTheDispatcher) {
  EXPECT_THROW(Call(Fields().U16(7)), int);
}

TEST(OpcodeTableTest, EveryOpcodeOnceInOrder) {
  const auto table = tzv::HandlerTable();
  ASSERT_EQ(table.size(), 0x85u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].opcode, i);
  EXPECT_EQ(table[0x18].handler, nullptr);
}

TEST(OpcodeTableTest, ADuplicateOpcodeStopsConstruction) {
  const tzv::OpcodeEntry twice[] = {{3, tzv::kErrorHandlers[0].handler},
                                    {3, tzv::kErrorHandlers[1].handler}};
  try {
    tzv::OpcodeTable table(twice);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Internal error #34");
  }
}

}  // namespace
}  // namespace zyk::test
