// The error-record opcodes through the exported marshall().
#include <gtest/gtest.h>

#include "api/api_marshal_service.h"
#include "api/handler_frame.h"
#include "api/opcodes.h"
#include "services/core/error_record.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;

class ErrorHandlersTest : public ::testing::Test {
 protected:
  // A new record's handle.
  std::uint32_t Create(std::uint32_t capacity = 0) {
    ReplyFields reply(session_.Call(Fields().U16(Op::kErrCreate).U32(capacity)));
    EXPECT_EQ(reply.Status(), 0);
    EXPECT_EQ(reply.U8(), 1);
    return reply.U32();
  }
  void Destroy(std::uint32_t handle) {
    EXPECT_EQ(session_.Call(Fields().U16(Op::kErrDestroy).U32(handle)),
              Concat({Fields().U16(0).U8(1).U32(0)}));
  }
  Bytes Get(tzv::Opcode opcode, std::uint32_t handle) {
    return session_.Call(Fields().U16(opcode).U32(handle));
  }
  // A file-open callout error of unit 0x4007 with `data`; the reply of a setter.
  Bytes SetCalloutWithData(std::uint32_t handle, const Bytes& data) {
    return session_.Call(Fields()
                             .U16(Op::kErrSetCalloutWithData)
                             .U32(handle)
                             .I32(0x73000041)
                             .I32(32)
                             .U16(0x4007)
                             .U16(1011)
                             .Blob(data));
  }
  // The tracked heap's bytes in use.
  std::uint32_t BytesInUse() {
    ReplyFields reply(session_.Call(Fields().U16(Op::kTrackedGetBytesInUse)));
    EXPECT_EQ(reply.Status(), 0);
    return reply.U32();
  }

  Library lib_;
  ApiSession session_{lib_};
};

TEST_F(ErrorHandlersTest, CreateRepliesWithANewHandleInTwentyFiveBytes) {
  const Bytes reply = session_.Call(Fields().U16(Op::kErrCreate).U32(0));
  ASSERT_EQ(reply.size(), 25u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 21),
            (Bytes{0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 4, 0, 0, 0, 4}));
  ReplyFields fields(reply);
  fields.Status();
  fields.U8();
  const std::uint32_t h = fields.U32();
  EXPECT_NE(h, 0u);
  EXPECT_EQ(h & 0x80008000u, 0u);
  Destroy(h);
}

TEST_F(ErrorHandlersTest, ExtraFieldsAfterTheCapacityChangeNothing) {
  ReplyFields reply(session_.Call(Fields().U16(Op::kErrCreate).U32(0).U32(99).String("x")));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(reply.U8(), 1);
  const std::uint32_t handle = reply.U32();
  EXPECT_TRUE(reply.AtEnd());
  Destroy(handle);
}

TEST_F(ErrorHandlersTest, ADestroyedHandleIsUnknown) {
  const std::uint32_t handle = Create();
  EXPECT_EQ(Get(Op::kGetHandleCount, 0).back(), 1);
  Destroy(handle);
  EXPECT_EQ(Get(Op::kErrGetCode, handle), Concat({Fields().U16(6).NoString().U32(handle)}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kErrDestroy).U32(handle)),
            Concat({Fields().U16(6).NoString().U32(handle)}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kGetHandleCount)), Concat({Fields().U16(0).U32(0)}));
}

TEST_F(ErrorHandlersTest, GettersOfNoRecordAnswerTheirDefaults) {
  struct Case {
    tzv::Opcode opcode;
    Bytes fields;
  };
  const Case cases[] = {
      {Op::kErrGetCode, Fields().I32(0x70000001)},
      {Op::kErrGetClass, Fields().I32(-1)},
      {Op::kErrGetSubCode, Fields().I32(-1)},
      {Op::kErrGetLocation, Fields().I32(-1)},
      {Op::kErrGetData, Fields().Blob({})},
      {Op::kErrGetDataLength, Fields().U32(0)},
      {Op::kErrGetLine, Fields().U16(0)},
      {Op::kErrGetUnit, Fields().U16(0)},
      {Op::kErrSerialize, Fields().NoString()},
      {Op::kErrGetSummary, Fields().I32(-1).I32(0x70000001).I32(-1).I32(-1).U16(0).U16(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.opcode, 0), Concat({Fields().U16(0), c.fields})) << tzv::OpcodeName(c.opcode);
  }
}

TEST_F(ErrorHandlersTest, CalloutErrorReadBackFieldByField) {
  const std::uint32_t handle = Create();
  EXPECT_EQ(session_.Call(Fields()
                              .U16(Op::kErrSetCallout)
                              .U32(handle)
                              .I32(0x73000041)
                              .I32(32)
                              .U16(0x4007)
                              .U16(1011)),
            Concat({Fields().U16(0).U16(0)}));
  EXPECT_EQ(Get(Op::kErrGetCode, handle), Concat({Fields().U16(0).I32(0x73000041)}));
  EXPECT_EQ(Get(Op::kErrGetClass, handle), Concat({Fields().U16(0).I32(kErrClassCallout)}));
  EXPECT_EQ(Get(Op::kErrGetSubCode, handle), Concat({Fields().U16(0).I32(32)}));
  EXPECT_EQ(Get(Op::kErrGetLocation, handle), Concat({Fields().U16(0).I32(0x400703F3)}));
  EXPECT_EQ(Get(Op::kErrGetUnit, handle), Concat({Fields().U16(0).U16(0x4007)}));
  EXPECT_EQ(Get(Op::kErrGetLine, handle), Concat({Fields().U16(0).U16(1011)}));
  EXPECT_EQ(Get(Op::kErrGetSummary, handle), Concat({Fields()
                                                         .U16(0)
                                                         .I32(kErrClassCallout)
                                                         .I32(0x73000041)
                                                         .I32(32)
                                                         .I32(0x400703F3)
                                                         .U16(0x4007)
                                                         .U16(1011)}));
  ReplyFields text(Get(Op::kErrSerialize, handle));
  EXPECT_EQ(text.Status(), 0);
  EXPECT_EQ(text.String(), std::string("[1,7E2,2,1[73000041,20,400703F3]]") + '\0');
  Destroy(handle);
}

TEST_F(ErrorHandlersTest, ACodeOutsideTheCalloutFamilyIsReplacedButStillAnswersZero) {
  const std::uint32_t handle = Create();
  EXPECT_EQ(
      session_.Call(
          Fields().U16(Op::kErrSetCallout).U32(handle).I32(0x12345678).I32(1).U16(0x4001).U16(5)),
      Concat({Fields().U16(0).U16(0)}));
  EXPECT_EQ(Get(Op::kErrGetCode, handle), Concat({Fields().U16(0).I32(0x70000041)}));
  Destroy(handle);
}

TEST_F(ErrorHandlersTest, ExtraDataTravelsBothWays) {
  const std::uint32_t handle = Create(300);
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(SetCalloutWithData(handle, data), Concat({Fields().U16(0).U32(0)}));
  EXPECT_EQ(Get(Op::kErrGetDataLength, handle), Concat({Fields().U16(0).U32(300)}));
  EXPECT_EQ(Get(Op::kErrGetData, handle), Concat({Fields().U16(0).Blob(data)}));

  const Bytes raw_data{1, 2, 3};
  EXPECT_EQ(session_.Call(Fields()
                              .U16(Op::kErrSetRawWithData)
                              .U32(handle)
                              .U16(0x1234)
                              .I32(-2)
                              .U16(9)
                              .Blob(raw_data)),
            Concat({Fields().U16(0).U32(0)}));
  EXPECT_EQ(Get(Op::kErrGetCode, handle), Concat({Fields().U16(0).I32(0x1234)}));
  EXPECT_EQ(Get(Op::kErrGetSubCode, handle), Concat({Fields().U16(0).I32(-2)}));
  EXPECT_EQ(Get(Op::kErrGetData, handle), Concat({Fields().U16(0).Blob(raw_data)}));
  Destroy(handle);
}

// A record costs the bytes it holds, whatever capacity it was created with, and every way of
// clearing it (a handler that takes it, the destroy) answers at once.
TEST_F(ErrorHandlersTest, ARecordCostsWhatItHoldsNotItsCapacity) {
  const std::uint32_t base = BytesInUse();
  const std::uint32_t bare = Create(0);
  const std::uint32_t record_cost = BytesInUse() - base;
  Destroy(bare);
  const Bytes data(300, 0x5A);
  for (const std::uint32_t capacity : {300u, 0x4000000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(capacity);
    const std::uint32_t handle = Create(capacity);
    EXPECT_EQ(BytesInUse() - base, record_cost);
    EXPECT_EQ(Get(Op::kErrGetSummary, handle),
              Concat({Fields().U16(0).I32(0).I32(0).I32(0).I32(0).U16(0).U16(0)}));

    ASSERT_EQ(SetCalloutWithData(handle, data), Concat({Fields().U16(0).U32(0)}));
    EXPECT_EQ(BytesInUse() - base, record_cost + data.size());
    EXPECT_EQ(Get(Op::kErrGetData, handle), Concat({Fields().U16(0).Blob(data)}));

    // A dictionary call on no dictionary clears the record, then fails into it.
    EXPECT_EQ(session_.Call(Fields().U16(Op::kDictApiGetCount).U32(0).U32(handle)),
              Concat({Fields().U16(0).U8(0)}));
    EXPECT_EQ(BytesInUse() - base, record_cost);
    EXPECT_EQ(Get(Op::kErrGetDataLength, handle), Concat({Fields().U16(0).U32(0)}));
    EXPECT_EQ(Get(Op::kErrGetData, handle), Concat({Fields().U16(0).Blob({})}));
    EXPECT_EQ(Get(Op::kErrGetSummary, handle), Concat({Fields()
                                                           .U16(0)
                                                           .I32(kErrClassPublic)
                                                           .I32(0x70000001)
                                                           .I32(0)
                                                           .I32(0x200A012A)
                                                           .U16(0x200A)
                                                           .U16(298)}));
    ReplyFields text(Get(Op::kErrSerialize, handle));
    EXPECT_EQ(text.Status(), 0);
    EXPECT_EQ(text.String(), std::string("[1,7E2,2,1[70000001,0,200A012A]]") + '\0');
    Destroy(handle);
    EXPECT_EQ(BytesInUse(), base);
  }
}

TEST_F(ErrorHandlersTest, RawErrorWithoutData) {
  const std::uint32_t handle = Create();
  EXPECT_EQ(session_.Call(Fields().U16(Op::kErrSetRaw).U32(handle).U16(7).I32(8).U16(9)),
            Concat({Fields().U16(0).U16(0)}));
  // Status, four 32-bit fields (class, code, sub-code, location), unit and line.
  EXPECT_EQ(Get(Op::kErrGetSummary, handle).size(),
            Concat({Fields().U16(0).I32(0).I32(0).I32(0).I32(0).U16(0).U16(0)}).size());
  EXPECT_EQ(Get(Op::kErrGetLocation, handle), Concat({Fields().U16(0).I32(9)}));
  Destroy(handle);
}

TEST_F(ErrorHandlersTest, MalformedArgumentsAreReportedBeforeAnyHandle) {
  // The unknown handle comes first, but the code field of the wrong type wins.
  EXPECT_EQ(session_.Call(Fields().U16(Op::kErrSetCallout).U32(99).U32(1).I32(2).U16(3).U16(4)),
            Concat({Fields().U16(3).NoString().U16(18).U16(5).U16(4)}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kErrSetCallout).U32(99).I32(1)),
            Concat({Fields().U16(2).NoString().U16(28).U16(2).U16(28)}));
}

// Kinds are checked on every look-up; a product handle is registered by hand here.
TEST(ErrorHandlerKindsTest, AHandleOfAnotherKindIsRefused) {
  tzv::OpcodeTable table;
  tzv::ApiMarshalSession session(table);
  int product = 0;
  const std::uint32_t handle = session.handles().Create(&product, tzv::kHandleProduct);
  tzv::ReplyBuffer reply;
  session.Call(Fields().U16(Op::kErrGetCode).U32(handle).bytes(), reply);
  EXPECT_EQ(reply, Concat({Fields().U16(7).NoString().U32(handle).U32(6).U32(1)}));
  session.handles().Release(handle, tzv::kHandleProduct);
}

}  // namespace
}  // namespace zyk::test
