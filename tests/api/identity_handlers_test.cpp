// The identity opcodes through the exported marshall(), with identity blobs built by the
// server's side of the wire.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "api/api_marshal_service.h"
#include "api/opcode_table.h"
#include "api/opcodes.h"
#include "tests/support/api_session.h"
#include "tests/support/server_side.h"

namespace zyk::test {
namespace {

using Op = tzv::Opcode;

class IdentityHandlersTest : public ::testing::Test {
 protected:
  std::uint32_t Counter(tzv::Opcode opcode) {
    ReplyFields reply(session_.Call(Fields().U16(opcode)));
    EXPECT_EQ(reply.Status(), 0);
    return reply.U32();
  }
  // 0x0b: ok and, when ok, the new handle (0 otherwise).
  std::pair<std::uint8_t, std::uint32_t> Create(const server::Bytes& blob,
                                                std::uint32_t record = 0) {
    ReplyFields reply(session_.Call(Fields().U16(Op::kIdentityCreate).Blob(blob).U32(record)));
    EXPECT_EQ(reply.Status(), 0);
    const std::uint8_t ok = reply.U8();
    return {ok, ok != 0 ? reply.U32() : 0};
  }
  Bytes VendorName(std::uint32_t identity) {
    return session_.Call(Fields().U16(Op::kIdentityGetVendorName).U32(identity));
  }

  Library lib_;
  ApiSession session_{lib_};
};

TEST_F(IdentityHandlersTest, CreateReadAndDestroy) {
  server::Identity identity;
  identity.publisher = "Acme";
  identity.extra = {server::Blob(162, server::Bytes{1, 2})};
  const auto [ok, handle] = Create(server::IdentityBlob(identity));
  ASSERT_EQ(ok, 1);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(Counter(Op::kGetHandleCount), 1u);

  EXPECT_EQ(VendorName(handle), Concat({Fields().U16(0).String("Acme")}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityGetState).U32(handle)),
            Concat({Fields().U16(0).U32(2)}));
  // Handle 0: what the accessors give for no identity, the name as an empty text field.
  EXPECT_EQ(VendorName(0), Concat({Fields().U16(0).NoString()}));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityGetState).U32(0)),
            Concat({Fields().U16(0).U32(0)}));

  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityDestroy).U32(handle).U32(0)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
  EXPECT_EQ(Counter(Op::kGetHandleCount), 0u);
  EXPECT_EQ(VendorName(handle), Concat({Fields().U16(6).NoString().U32(handle)}));
}

TEST_F(IdentityHandlersTest, MalformedIdentityRepliesOkZeroAndKeepsThePublisher) {
  const std::uint32_t before = Counter(Op::kTrackedGetBytesInUse);
  const std::uint32_t record = [&] {
    ReplyFields reply(session_.Call(Fields().U16(Op::kErrCreate).U32(0)));
    reply.Status();
    reply.U8();
    return reply.U32();
  }();

  server::Identity four_options;
  server::Bytes blob = server::IdentityBlob(four_options);
  const server::Bytes truncated(blob.begin(), blob.end() - 1);
  server::Bytes bad_checksum = blob;
  bad_checksum[7] ^= 1;
  server::Identity wrong_type;
  wrong_type.signature_type = 5;
  const server::Bytes cases[] = {truncated, bad_checksum, server::IdentityBlob(wrong_type),
                                 server::Bytes{0}};
  for (const server::Bytes& bad : cases) {
    EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityCreate).Blob(bad).U32(record)),
              Concat({Fields().U16(0).U8(0)}));
    ReplyFields code(session_.Call(Fields().U16(Op::kErrGetCode).U32(record)));
    code.Status();
    EXPECT_NE(code.I32(), 0) << "the error record names the failure";
  }
  EXPECT_EQ(session_.Call(Fields().U16(Op::kIdentityCreate).NoString().U32(0)),
            Concat({Fields().U16(3).NoString().U16(8).U16(20).U16(30)}))
      << "a text field where the bytes belong";
  EXPECT_EQ(Counter(Op::kGetHandleCount), 1u) << "only the error record";
  session_.Call(Fields().U16(Op::kErrDestroy).U32(record));
  EXPECT_EQ(Counter(Op::kTrackedGetBytesInUse), before) << "a failed parse left memory behind";
}

TEST_F(IdentityHandlersTest, AnErrorRecordHandleIsNotAnIdentity) {
  ReplyFields created(session_.Call(Fields().U16(Op::kErrCreate).U32(0)));
  created.Status();
  created.U8();
  const std::uint32_t record = created.U32();
  EXPECT_EQ(VendorName(record), Concat({Fields().U16(7).NoString().U32(record).U32(1).U32(2)}));
  session_.Call(Fields().U16(Op::kErrDestroy).U32(record));
}

// The publisher's lock appears once both the storage directory and the publisher are known,
// and a lock that cannot be made leaves no identity behind.
TEST_F(IdentityHandlersTest, CreatingTheIdentityMakesThePublishersLock) {
  char name[11];
  std::snprintf(name, sizeof name, "T%u", static_cast<unsigned>(::getpid()) % 1000000000u);
  const std::string publisher = name;
  const std::filesystem::path lock =
      "/run/lock/Global%5CQDX-A5EACD31F1FB47de837D2F12CC700FBD-" + publisher;
  std::filesystem::remove_all(lock);
  server::Identity identity;
  identity.publisher = publisher;
  const server::Bytes blob = server::IdentityBlob(identity);

  // Without a storage directory nothing is made.
  auto [ok, first] = Create(blob);
  ASSERT_EQ(ok, 1);
  EXPECT_FALSE(std::filesystem::exists(lock));
  EXPECT_EQ(session_.Call(Fields().U16(Op::kSetStorageDirectory).String("/tmp").U32(0)),
            Concat({Fields().U16(0).U8(1)}));
  EXPECT_TRUE(std::filesystem::is_regular_file(lock));
  session_.Call(Fields().U16(Op::kIdentityDestroy).U32(first).U32(0));

  // A folder in the lock's place: creating the lock fails, and so does the identity.
  ApiSession other(lib_);
  ASSERT_EQ(other.Call(Fields().U16(Op::kSetStorageDirectory).String("/tmp").U32(0)),
            Concat({Fields().U16(0).U8(1)}));
  std::filesystem::remove(lock);
  std::filesystem::create_directory(lock);
  ReplyFields in_use(other.Call(Fields().U16(Op::kTrackedGetBytesInUse)));
  in_use.Status();
  const std::uint32_t before = in_use.U32();
  const Bytes refused = other.Call(Fields().U16(Op::kIdentityCreate).Blob(blob).U32(0));
  EXPECT_EQ(
      refused,
      Concat({Fields().U16(1).String("Failed to create named mutex with error: 0x00000005")}));
  ReplyFields count(other.Call(Fields().U16(Op::kGetHandleCount)));
  count.Status();
  EXPECT_EQ(count.U32(), 0u);
  ReplyFields after(other.Call(Fields().U16(Op::kTrackedGetBytesInUse)));
  after.Status();
  EXPECT_EQ(after.U32(), before) << "the refused identity was not freed";
  std::filesystem::remove_all(lock);
}

// The publisher name a session keeps is the last good identity's, whatever came after it.
TEST(IdentityPublisherTest, OnlyAGoodIdentityNamesThePublisher) {
  tzv::OpcodeTable table;
  tzv::ApiMarshalSession session(table);
  server::Identity identity;
  identity.publisher = "Globex";
  const server::Bytes good = server::IdentityBlob(identity);
  server::Bytes bad = good;
  bad[7] ^= 1;  // checksum

  const auto call = [&session](const Bytes& request) {
    tzv::ReplyBuffer reply;
    session.Call(request, reply);
    return Bytes(reply.begin(), reply.end());
  };
  ReplyFields created(call(Fields().U16(Op::kIdentityCreate).Blob(good).U32(0)));
  ASSERT_EQ(created.Status(), 0);
  ASSERT_EQ(created.U8(), 1);
  const std::uint32_t handle = created.U32();
  EXPECT_EQ(session.context().publisher_name(), "Globex");

  EXPECT_EQ(call(Fields().U16(Op::kIdentityCreate).Blob(bad).U32(0)),
            Concat({Fields().U16(0).U8(0)}));
  EXPECT_EQ(session.context().publisher_name(), "Globex");
  // Destroying the identity leaves the name too.
  EXPECT_EQ(call(Fields().U16(Op::kIdentityDestroy).U32(handle).U32(0)),
            Concat({Fields().U16(0).U8(1).U32(0)}));
  EXPECT_EQ(session.context().publisher_name(), "Globex");
}

}  // namespace
}  // namespace zyk::test
