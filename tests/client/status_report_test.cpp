// Status reports as the server reads and verifies them.
#include "client/status_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/client.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/message/bin_message.h"
#include "tests/support/client_fixture.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;

class StatusReportTest : public zyk::test::ClientFixture {
 protected:
  Bytes Report(std::uint32_t event, std::uint32_t status) {
    ByteBuffer* buffer = nullptr;
    EXPECT_EQ(
        BuildStatusReport(client_, product_, "item-42", "key-31", event, status, &buffer, err_), 1);
    return zyk::test::TakeBytes(&buffer);
  }
};

TEST_F(StatusReportTest, TheServerVerifiesTheReportAndReadsEventAndStatus) {
  const struct {
    std::uint32_t event;
    std::uint32_t status;
    std::uint32_t sent;
  } kCases[] = {
      {kStatusEventReceived, 0, 16384},
      {kStatusEventReceived, 9, 0x4009},
      {3, 10, 0x400A},
      {4, 11, 0x400B},
      {5, 12, 0x400C},
  };
  for (const auto& c : kCases) {
    const Bytes report = Report(c.event, c.status);
    ASSERT_TRUE(server::VerifyRequestMac(report, identity_.mac_name, identity_.mac_key));
    const server::Parsed parsed = server::ParseMessage(report);
    EXPECT_EQ(parsed.Tags(),
              (std::vector<std::uint16_t>{1, 106, 173, 202, 0x4000, 0x4002, 0x405A}));
    EXPECT_EQ(parsed.Child(1).U32(), 0x4010u);
    EXPECT_EQ(parsed.Child(0x4000).Child(69).Text(), "8:host-7");
    EXPECT_EQ(parsed.Child(0x4002).Child(0x4003).Text(), "AB-12");
    const server::Parsed& body = parsed.Child(0x405A);
    EXPECT_EQ(body.Tags(), (std::vector<std::uint16_t>{36, 0x4030, 0x4058, 0x405B}));
    EXPECT_EQ(body.Child(0x405B).U32(), c.event);
    EXPECT_EQ(body.Child(0x4030).Text(), "item-42");
    EXPECT_EQ(body.Child(0x4058).Text(), "key-31");
    EXPECT_EQ(body.Child(36).U32(), c.sent) << c.status;
  }

  // A report whose event is changed on the way (the message's last value) no longer verifies.
  Bytes changed = Report(kStatusEventReceived, 0);
  ASSERT_EQ(changed.back(), kStatusEventReceived);
  changed.back() = 9;
  server::Reseal(changed);
  EXPECT_EQ(server::ParseMessage(changed).Child(0x405A).Child(0x405B).U32(), 9u);
  EXPECT_FALSE(server::VerifyRequestMac(changed, identity_.mac_name, identity_.mac_key));
}

// Reports made on one envelope built beforehand are byte for byte those built whole.
TEST_F(StatusReportTest, ReportsOnASharedEnvelopeAreTheSame) {
  BinMessage* envelope = nullptr;
  ASSERT_EQ(StatusReportEnvelope(client_, product_, &envelope, err_), 1);
  for (const std::uint32_t status : {0u, 9u, 12u}) {
    ByteBuffer* buffer = nullptr;
    ASSERT_EQ(BuildStatusReportFrom(envelope, client_, "item-42", "key-31", kStatusEventReceived,
                                    status, &buffer, err_),
              1);
    EXPECT_EQ(zyk::test::TakeBytes(&buffer), Report(kStatusEventReceived, status)) << status;
  }
  ByteBuffer* buffer = reinterpret_cast<ByteBuffer*>(&err_);
  EXPECT_EQ(BuildStatusReportFrom(envelope, client_, nullptr, "key", 8, 0, &buffer, err_), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(BuildStatusReportFrom(nullptr, client_, "id", "key", 8, 0, &buffer, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
  MsgFree(&envelope);

  UpdateClient* bare = nullptr;
  ASSERT_EQ(ClientCreate(&bare, err_), 1);
  EXPECT_EQ(StatusReportEnvelope(bare, product_, &envelope, err_), 0);
  EXPECT_EQ(envelope, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x60000008u);
  EXPECT_EQ(ClientDestroy(&bare, nullptr), 1);
}

TEST_F(StatusReportTest, RefusalsLeaveNoBuffer) {
  ByteBuffer* buffer = reinterpret_cast<ByteBuffer*>(&err_);
  // An item without id or property 31 has nothing to report.
  EXPECT_EQ(BuildStatusReport(client_, product_, nullptr, "key", 8, 0, &buffer, err_), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  EXPECT_EQ(BuildStatusReport(client_, product_, "id", nullptr, 8, 0, &buffer, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0u);

  for (const bool client : {false, true}) {
    EXPECT_EQ(BuildStatusReport(client ? client_ : nullptr, client ? nullptr : product_, "id",
                                "key", 8, 0, &buffer, err_),
              0);
    EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
    EXPECT_EQ(ErrGetUnit(err_), 0x2006);
    EXPECT_EQ(ErrGetLine(err_), 105);
    ErrClear(err_);
  }
  EXPECT_EQ(BuildStatusReport(client_, product_, "id", "key", 8, 0, nullptr, err_), 0);
  EXPECT_EQ(ErrGetLine(err_), 105);
  ErrClear(err_);

  UpdateClient* bare = nullptr;
  ASSERT_EQ(ClientCreate(&bare, err_), 1);
  EXPECT_EQ(BuildStatusReport(bare, product_, "id", "key", 8, 0, &buffer, err_), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x60000008u);
  EXPECT_EQ(ErrGetUnit(err_), 0x2006);
  EXPECT_EQ(ErrGetLine(err_), 46);
  EXPECT_EQ(ClientDestroy(&bare, nullptr), 1);
}

}  // namespace
