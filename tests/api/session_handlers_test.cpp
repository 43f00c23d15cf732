// The session-setting and diagnostics opcodes through the exported marshall().
#include <gtest/gtest.h>

#include <string>

#include "api/api_marshal_service.h"
#include "api/opcode_table.h"
#include "api/opcodes.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/host/host_id_provider.h"
#include "tests/support/api_session.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;

std::uint32_t Counter(const ApiSession& session, tzv::Opcode opcode) {
  ReplyFields reply(session.Call(Fields().U16(opcode)));
  EXPECT_EQ(reply.Status(), 0);
  const std::uint32_t value = reply.U32();
  EXPECT_TRUE(reply.AtEnd());
  return value;
}

// A record that holds `size` bytes of extra data, so that it costs at least that much.
std::uint32_t CreateRecord(const ApiSession& session, std::uint32_t size) {
  ReplyFields reply(session.Call(Fields().U16(Op::kErrCreate).U32(size)));
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(reply.U8(), 1);
  const std::uint32_t handle = reply.U32();
  if (size != 0) {
    EXPECT_EQ(session.Call(Fields()
                               .U16(Op::kErrSetCalloutWithData)
                               .U32(handle)
                               .I32(0x73000041)
                               .I32(0)
                               .U16(0x4007)
                               .U16(1)
                               .Blob(Bytes(size, 1))),
              Concat({Fields().U16(0).U32(0)}));
  }
  return handle;
}

void DestroyRecord(const ApiSession& session, std::uint32_t handle) {
  EXPECT_EQ(session.Call(Fields().U16(Op::kErrDestroy).U32(handle)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
}

class SessionHandlersTest : public ::testing::Test {
 protected:
  Library lib_;
  ApiSession session_{lib_};
};

TEST_F(SessionHandlersTest, LibraryVersionFields) {
  EXPECT_EQ(session_.Call(Fields().U16(Op::kGetLibraryVersion)),
            Concat({Fields()
                        .U16(0)
                        .I32(2018)
                        .I32(2)
                        .I32(1)
                        .String("224341")
                        .String("2018.02.15-06.39.42")
                        .I32(6)}));
  ReplyFields reply(session_.Call(Fields().U16(Op::kGetLibraryVersion)));
  reply.Status();
  reply.I32();
  reply.I32();
  reply.I32();
  EXPECT_EQ(reply.String().size(), 7u);
  EXPECT_EQ(reply.String().size(), 20u);
}

TEST_F(SessionHandlersTest, HandleCountIsPerSession) {
  EXPECT_EQ(Counter(session_, Op::kGetHandleCount), 0u);
  const std::uint32_t handle = CreateRecord(session_, 0);
  EXPECT_EQ(Counter(session_, Op::kGetHandleCount), 1u);
  {
    ApiSession other(lib_);
    EXPECT_EQ(Counter(other, Op::kGetHandleCount), 0u);
  }
  DestroyRecord(session_, handle);
  EXPECT_EQ(Counter(session_, Op::kGetHandleCount), 0u);
}

TEST_F(SessionHandlersTest, HeapCountersFollowTheSessionThatIsCurrent) {
  EXPECT_EQ(Counter(session_, Op::kGetSessionBytesInUse), 0u);
  EXPECT_EQ(Counter(session_, Op::kGetSessionPeakBytes), 0u);
  const std::uint32_t process_before = Counter(session_, Op::kTrackedGetBytesInUse);

  const std::uint32_t handle = CreateRecord(session_, 100);
  const std::uint32_t in_use = Counter(session_, Op::kGetSessionBytesInUse);
  EXPECT_GE(in_use, 100u);
  EXPECT_EQ(Counter(session_, Op::kTrackedGetBytesInUse), process_before + in_use);
  EXPECT_GE(Counter(session_, Op::kTrackedGetPeakBytes), process_before + in_use);

  // Another session's calls are not charged to this one.
  {
    ApiSession other(lib_);
    const std::uint32_t theirs = CreateRecord(other, 10);
    DestroyRecord(other, theirs);
    EXPECT_EQ(Counter(other, Op::kGetSessionBytesInUse), 0u);
    EXPECT_GE(Counter(other, Op::kGetSessionPeakBytes), 10u);
  }
  EXPECT_EQ(Counter(session_, Op::kGetSessionBytesInUse), in_use);
  DestroyRecord(session_, handle);
  EXPECT_EQ(Counter(session_, Op::kGetSessionBytesInUse), 0u);
  EXPECT_EQ(Counter(session_, Op::kGetSessionPeakBytes), in_use);
  EXPECT_EQ(Counter(session_, Op::kTrackedGetBytesInUse), process_before);
}

TEST_F(SessionHandlersTest, ClosingASessionFreesTheObjectsLeftInIt) {
  const std::uint32_t process_before = Counter(session_, Op::kTrackedGetBytesInUse);
  const std::uint32_t mine = CreateRecord(session_, 40);
  const std::uint32_t with_mine = Counter(session_, Op::kTrackedGetBytesInUse);
  {
    ApiSession other(lib_);
    CreateRecord(other, 100);
    CreateRecord(other, 0);
  }
  // The other session's records are gone; this session's record and counters are not.
  EXPECT_EQ(Counter(session_, Op::kTrackedGetBytesInUse), with_mine);
  EXPECT_EQ(Counter(session_, Op::kGetSessionBytesInUse), with_mine - process_before);
  EXPECT_EQ(Counter(session_, Op::kGetHandleCount), 1u);
  DestroyRecord(session_, mine);
  EXPECT_EQ(Counter(session_, Op::kTrackedGetBytesInUse), process_before);
}

TEST_F(SessionHandlersTest, SettingsReplyOk) {
  const std::uint32_t record = CreateRecord(session_, 0);
  struct Case {
    tzv::Opcode opcode;
    Bytes text;
  };
  const Case cases[] = {
      {Op::kSetStorageDirectory, Fields().String("C:\\data")},
      {Op::kSetStorageDirectory, Fields().NoString()},
      {Op::kSetStorageDirectory, Fields().String("")},
      {Op::kSetCustomHostId, Fields().String("my-host")},
      {Op::kSetCustomHostId, Fields().String("")},
      {Op::kSetCustomHostId, Fields().StringByAddress(nullptr)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_.Call(Concat({Fields().U16(c.opcode), c.text, Fields().U32(record)})),
              Concat({Fields().U16(0).U8(1)}))
        << tzv::OpcodeName(c.opcode);
  }
  // No error record at all is allowed too.
  EXPECT_EQ(session_.Call(Fields().U16(Op::kSetCustomHostId).String("h").U32(0)),
            Concat({Fields().U16(0).U8(1)}));
  DestroyRecord(session_, record);
}

// The host id that requests carry follows 0x84 of the session being called.
TEST(CustomHostIdTest, SetThroughTheSessionItAnswersTypeEightOnly) {
  tzv::OpcodeTable table;
  tzv::ApiMarshalSession session(table);
  session.Activate();
  tzv::ReplyBuffer reply;
  session.Call(Fields().U16(Op::kSetCustomHostId).String("rack-7:unit 3").U32(0).bytes(), reply);
  ASSERT_EQ(reply, Concat({Fields().U16(0).U8(1)}));

  ErrorRecord* err = nullptr;
  ASSERT_EQ(ErrCreate(&err, 0), 1);
  HostIdProvider* provider = nullptr;
  ASSERT_EQ(HostIdProviderOpen(&provider, err), 1);
  const char* text = nullptr;
  std::uint32_t length = 0;
  ASSERT_EQ(GetHostIds(provider, kHostIdTypeCustom, &text, &length, err), 1);
  EXPECT_EQ(std::string(text), "rack-7:unit 3");
  EXPECT_EQ(length, 14u);
  for (std::uint32_t type : {5u, 11u, 12u}) {
    EXPECT_EQ(GetHostIds(provider, type, &text, &length, err), 0) << type;
    EXPECT_EQ(static_cast<std::uint32_t>(ErrGetCode(err)), err::kDeviceNotSupported) << type;
  }

  // An empty text removes it again.
  session.Call(Fields().U16(Op::kSetCustomHostId).String("").U32(0).bytes(), reply);
  EXPECT_EQ(GetHostIds(provider, kHostIdTypeCustom, &text, &length, err), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(ErrGetCode(err)), err::kDeviceNotSupported);

  ASSERT_EQ(HostIdProviderClose(&provider, err), 1);
  ErrDestroy(&err);
  session.Deactivate();
}

}  // namespace
}  // namespace zyk::test
