#include "tests/support/product_session.h"

#include <unistd.h>

#include <cstdio>

namespace zyk::test {
namespace {

using Op = tzv::Opcode;

Bytes Done() {
  return Concat({Fields().U16(0).U8(1)});
}

}  // namespace

bool operator==(const ErrorSummary& summary, const ErrorAt& at) {
  return ErrorAt{summary.code, summary.unit, summary.line} == at;
}

bool operator==(const ErrorSummary& summary, const ErrorIn& in) {
  return ErrorIn{summary.code, summary.sub_code, summary.unit} == in;
}

std::ostream& operator<<(std::ostream& out, const ErrorSummary& e) {
  char text[80];
  std::snprintf(text, sizeof text, "{0x%08X, sub 0x%X, unit 0x%04X, line %u}", e.code, e.sub_code,
                e.unit, e.line);
  return out << text;
}

std::ostream& operator<<(std::ostream& out, const ErrorAt& e) {
  char text[48];
  std::snprintf(text, sizeof text, "{0x%08X, unit 0x%04X, line %u}", e.code, e.unit, e.line);
  return out << text;
}

std::ostream& operator<<(std::ostream& out, const ErrorIn& e) {
  char text[64];
  std::snprintf(text, sizeof text, "{0x%08X, sub 0x%X, unit 0x%04X}", e.code, e.sub_code, e.unit);
  return out << text;
}

std::string OwnPublisher(char tag) {
  char name[11];
  std::snprintf(name, sizeof name, "%c%u", tag, static_cast<unsigned>(::getpid()) % 100000000u);
  return name;
}

void ProductSessionTest::SetUp() {
  record_ = NewHandle(Fields().U16(Op::kErrCreate).U32(0));
  ASSERT_NE(record_, 0u);
}

std::uint32_t ProductSessionTest::NewHandle(const Fields& request) const {
  ReplyFields reply(session_.Call(request));
  EXPECT_EQ(reply.Status(), 0);
  const std::uint8_t ok = reply.U8();
  const std::uint32_t handle = ok != 0 ? reply.U32() : 0;
  EXPECT_TRUE(reply.AtEnd());
  return handle;
}

std::uint8_t ProductSessionTest::OkOf(const Fields& request) const {
  ReplyFields reply(session_.Call(request));
  EXPECT_EQ(reply.Status(), 0);
  const std::uint8_t ok = reply.U8();
  EXPECT_TRUE(reply.AtEnd());
  return ok;
}

ErrorSummary ProductSessionTest::Error() const {
  ReplyFields reply(session_.Call(Fields().U16(Op::kErrGetSummary).U32(record_)));
  EXPECT_EQ(reply.Status(), 0);
  reply.I32();
  const auto code = static_cast<std::uint32_t>(reply.I32());
  const auto sub_code = static_cast<std::uint32_t>(reply.I32());
  reply.I32();
  const std::uint16_t unit = reply.U16();
  return {code, sub_code, unit, reply.U16()};
}

Bytes ProductSessionTest::BytesOf(const Fields& request) const {
  ReplyFields reply(session_.Call(request));
  EXPECT_EQ(reply.Status(), 0);
  if (reply.U8() == 0) return {};
  Bytes bytes = reply.Blob();
  EXPECT_TRUE(reply.AtEnd());
  return bytes;
}

std::uint32_t ProductSessionTest::Counter(tzv::Opcode opcode) const {
  ReplyFields reply(session_.Call(Fields().U16(opcode)));
  EXPECT_EQ(reply.Status(), 0);
  return reply.U32();
}

void ProductSessionTest::UseFolder(const std::string& folder) const {
  ASSERT_EQ(session_.Call(Fields().U16(Op::kSetStorageDirectory).String(folder).U32(record_)),
            Done());
}

void ProductSessionTest::UseHostId(const char* host_id) const {
  ASSERT_EQ(session_.Call(Fields().U16(Op::kSetCustomHostId).String(host_id).U32(record_)), Done());
}

void ProductSessionTest::SetUpProduct(const server::Identity& identity, const char* code,
                                      const char* version) {
  const std::uint32_t identity_handle = NewHandle(
      Fields().U16(Op::kIdentityCreate).Blob(server::IdentityBlob(identity)).U32(record_));
  ASSERT_NE(identity_handle, 0u);
  client_ = NewHandle(Fields().U16(Op::kClientCreate).U32(record_));
  ASSERT_NE(client_, 0u);
  ASSERT_EQ(
      OkOf(Fields().U16(Op::kClientSetIdentity).U32(client_).U32(identity_handle).U32(record_)), 1);
  product_ = NewHandle(Fields()
                           .U16(Op::kProductRegister)
                           .U32(client_)
                           .String(code)
                           .String(version)
                           .NoString()
                           .NoString()
                           .U32(record_));
  ASSERT_NE(product_, 0u);
}

}  // namespace zyk::test
