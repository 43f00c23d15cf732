// Upload sets where the wire cannot show it: the time texts when no time text can be made.
#include "client/uploads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "client/client.h"
#include "client/product.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"
#include "session/session_context.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

constexpr char kTimeNotAvailable[] = "Time Not Available";

// A session without storage directory, a client with an identity, a registered product and a
// file to upload.
class UploadsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 256), 1);
    ASSERT_EQ(context_.SetCustomHostId("host-9", err_), 1);
    SessionActivateContext(&context_);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
    const server::Bytes blob = server::IdentityBlob(identity_);
    ASSERT_EQ(
        IdentityCreate(&identity_data_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_),
        1);
    ASSERT_EQ(ClientSetIdentity(client_, identity_data_, err_), 1);
    ASSERT_EQ(ProductRegister(&product_, client_, "up-1", "1.0", nullptr, nullptr, err_), 1);
  }
  void TearDown() override {
    plat::testing::FailHeapAfter(-1);
    EXPECT_EQ(ProductDestroy(&product_, client_, nullptr), 1);
    EXPECT_EQ(ClientDestroy(&client_, nullptr), 1);
    EXPECT_EQ(IdentityDestroy(&identity_data_, nullptr), 1);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
  }

  // The 0x4071 text of a built upload message.
  static std::string TimeOf(ByteBuffer** buffer) {
    const server::Parsed message = server::ParseMessage(
        server::Bytes(BufferGetData(*buffer), BufferGetData(*buffer) + BufferGetLength(*buffer)));
    BufferFree(buffer, nullptr);
    return message.Child(0x406F).Child(0x4071).Text();
  }
  static bool IsTime(const std::string& text) {
    return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"));
  }

  // The time texts that `build` gave (via TimeOf) with each window of two failed allocations,
  // which fails both the time text and its fallback copy where it covers them, from the first
  // allocation on until a window past all of them. Each operation either fails or sends a
  // time text.
  template <typename Build>
  std::set<std::string> TimesWithFailures(Build build) {
    std::set<std::string> seen;
    for (long successes = 0; successes < 400; ++successes) {
      std::string time;
      bool built = false;
      {
        plat::testing::HeapFailureScope failing(successes, 2);
        built = build(&time);
      }
      if (!built) continue;
      EXPECT_TRUE(IsTime(time) || time == kTimeNotAvailable) << time;
      seen.insert(IsTime(time) ? "a time" : time);
    }
    return seen;
  }

  zyk_test::ScratchFolder folder_;
  server::Identity identity_;
  SessionContext context_;
  ErrorRecord* err_ = nullptr;
  UpdateClient* client_ = nullptr;
  IdentityData* identity_data_ = nullptr;
  Product* product_ = nullptr;
};

TEST_F(UploadsTest, ASetWhoseTimeCannotBeMadeIsSentAsTimeNotAvailable) {
  const std::string file = folder_.Write("crash.dmp", "0123456789");
  const std::set<std::string> seen = TimesWithFailures([&](std::string* time) {
    UploadSet* set = nullptr;
    if (!UploadSetCreate(&set, client_, product_, file.c_str(), "a", "b", nullptr, err_)) {
      EXPECT_EQ(set, nullptr);
      return false;
    }
    plat::testing::FailHeapAfter(-1);
    ByteBuffer* request = nullptr;
    EXPECT_EQ(UploadBuildRequest(set, client_, product_, &request, err_), 1);
    *time = TimeOf(&request);
    UploadSetDestroy(&set, nullptr);
    return true;
  });
  EXPECT_EQ(seen, (std::set<std::string>{"a time", kTimeNotAvailable}));
}

TEST_F(UploadsTest, AReportWhoseTimeCannotBeMadeCarriesTimeNotAvailable) {
  const std::string file = folder_.Write("crash.dmp", "0123456789");
  UploadSet* set = nullptr;
  ASSERT_EQ(UploadSetCreate(&set, client_, product_, file.c_str(), "a", "b", nullptr, err_), 1);
  const std::set<std::string> seen = TimesWithFailures([&](std::string* time) {
    ByteBuffer* report = nullptr;
    if (!UploadBuildReport(set, client_, product_, 0, "sent", 1, &report, err_)) {
      EXPECT_EQ(report, nullptr);
      return false;
    }
    plat::testing::FailHeapAfter(-1);
    *time = TimeOf(&report);
    return true;
  });
  EXPECT_EQ(seen, (std::set<std::string>{"a time", kTimeNotAvailable}));
  UploadSetDestroy(&set, nullptr);
}

}  // namespace
