// The processing of update responses on a current session: the status replies and the
// refusals of malformed or unexpected messages, each leaving the product without a list, and
// the check request of a client without identity.
#include "client/update_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/product.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/message/server_error.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;
using server::Bytes;

constexpr std::uint16_t kUnitItems = 0x2005;

class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = server::MakeRsaSigner("SHA256", 1024); }
  static void TearDownTestSuite() { signer_.reset(); }

  void SetUp() override {
    SessionActivateContext(&context_);
    ASSERT_EQ(context_.SetCustomHostId("host-1", nullptr), 1);
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
    ASSERT_EQ(ProductRegister(&product_, client_, "P1", "1.0", nullptr, nullptr, err_), 1);
  }
  void TearDown() override {
    ProductDestroy(&product_, client_, nullptr);
    ClientDestroy(&client_, nullptr);
    IdentityDestroy(&identity_, nullptr);
    ErrDestroy(&err_);
    SessionActivateContext(nullptr);
  }

  void UseIdentity() {
    server::Identity spec;
    spec.slot0 = signer_->PublicKey();
    const Bytes blob = server::IdentityBlob(spec);
    ASSERT_EQ(
        IdentityCreate(&identity_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_), 1);
    ASSERT_EQ(ClientSetIdentity(client_, identity_, err_), 1);
  }

  static Bytes Signed(const std::vector<Bytes>& elements) {
    return server::SignedResponse(elements, *signer_, {3, 16, 0});
  }

  int Process(const Bytes& response, ServerErrorList* errors = nullptr) {
    ByteBuffer* reports = nullptr;
    status_ = 0xFFFF;
    const int ok = UpdateProcessResponse(product_, client_, response.data(),
                                         static_cast<std::uint32_t>(response.size()), 1, &status_,
                                         &reports, errors, err_);
    if (reports != nullptr) BufferFree(&reports, nullptr);
    return ok;
  }

  std::uint32_t Location(std::uint16_t line) const {
    return static_cast<std::uint32_t>(kUnitItems) << 16 | line;
  }

  SessionContext context_;
  ErrorRecord* err_ = nullptr;
  UpdateClient* client_ = nullptr;
  Product* product_ = nullptr;
  IdentityData* identity_ = nullptr;
  std::uint32_t status_ = 0;
  static inline std::unique_ptr<server::Signer> signer_;
};

TEST_F(UpdateCheckTest, WithoutIdentityNothingIsBuiltOrProcessed) {
  ByteBuffer* request = nullptr;
  EXPECT_EQ(UpdateBuildCheckRequest(product_, client_, &request, err_), 0);
  EXPECT_EQ(request, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x60000008u);
  EXPECT_EQ(ErrGetLocation(err_), Location(2074));
  EXPECT_EQ(Process(server::Message({server::U32(1, 0)})), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x60000008u);
  EXPECT_EQ(ErrGetLocation(err_), Location(2137));
  EXPECT_EQ(product_->update_list, nullptr);
}

// A status reply needs no signature; its error details reach the server error list.
TEST_F(UpdateCheckTest, AStatusReplyFillsTheServerErrorList) {
  UseIdentity();
  ServerErrorList* errors = nullptr;
  ASSERT_EQ(ServerErrorListCreate(&errors, err_), 1);
  const Bytes reply = server::Message(
      {server::U32(1, 0), server::U32(36, 0x4004),
       server::List(124, {server::List(125, {server::U32(129, 7), server::U32(126, 3),
                                             server::Text(127, "busy")})})});
  EXPECT_EQ(Process(reply, errors), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x7000001Cu);
  EXPECT_EQ(ErrGetSubCode(err_), 0x4004u);
  EXPECT_EQ(status_, 0x4004u);
  std::uint32_t count = 0;
  ASSERT_EQ(ServerErrorListGetCount(errors, &count, err_), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(product_->update_list, nullptr);
  ServerErrorListDestroy(&errors, nullptr);
  // A successful status reply leaves an empty list.
  EXPECT_EQ(Process(server::Message({server::U32(1, 0), server::U32(36, 16384)})), 1);
  EXPECT_EQ(status_, 16384u);
  ASSERT_NE(product_->update_list, nullptr);
  EXPECT_EQ(product_->update_list->count, 0u);
}

TEST_F(UpdateCheckTest, RefusalsLeaveNoList) {
  UseIdentity();
  const Bytes item = server::List(0x4031, {server::Text(0x4030, "a")});
  const Bytes good = Signed({server::U32(1, 0x4001), server::List(0x401C, {item})});
  Bytes truncated = good;
  truncated.pop_back();
  struct Case {
    const char* name;
    Bytes response;
    std::uint32_t code;
    std::uint32_t sub_code;
    std::uint32_t location;
    std::uint32_t status;  // of the last message processed
  };
  const std::vector<Case> cases{
      {"another message type", Signed({server::U32(1, 0x4003)}), 0x70000039, 0x4003,
       Location(2007), 0},
      {"a failed status", Signed({server::U32(1, 0x4001), server::U32(36, 0x4005)}), 0x7000001C,
       0x4005, Location(2032), 0x4005},
      {"an empty item list", Signed({server::U32(1, 0x4001), server::Element(0x401C, 5, {})}),
       0x70000004, 0, Location(1696), 0},
      {"an item that is no list",
       Signed({server::U32(1, 0x4001), server::List(0x401C, {server::Text(0x4031, "a")})}),
       0x70000004, 0, Location(1719), 0},
      {"a message cut short", truncated, 0x70000004, static_cast<std::uint32_t>(good.size()),
       Location(2140), 0},
      // The last message decides: its failure is the call's, whatever came before.
      {"a good message before a failing one",
       [&] {
         Bytes both = good;
         const Bytes failing = Signed({server::U32(1, 0x4001), server::U32(36, 0x4005)});
         both.insert(both.end(), failing.begin(), failing.end());
         return both;
       }(),
       0x7000001C, 0x4005, Location(2032), 0x4005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Process(good), 1);
    ASSERT_NE(product_->update_list, nullptr);
    EXPECT_EQ(Process(c.response), 0);
    EXPECT_EQ(ErrGetCode(err_), c.code);
    EXPECT_EQ(ErrGetSubCode(err_), c.sub_code);
    EXPECT_EQ(ErrGetLocation(err_), c.location);
    EXPECT_EQ(status_, c.status);
    EXPECT_EQ(product_->update_list, nullptr) << "the old list went with the replace flag";
  }
}

}  // namespace
