// Upload sets where the wire cannot show it: the time texts when no time text can be made.
#include "client/uploads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <string>

#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "tests/support/client_fixture.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

constexpr char kTimeNotAvailable[] = "Time Not Available";

// The client fixture's session, client and product, and a file to upload.
class UploadsTest : public zyk::test::ClientFixture {
 protected:
  UploadsTest()
      : ClientFixture({.host_id = "host-9",
                       .product_code = "up-1",
                       .product_version = "1.0",
                       .product_language = nullptr}) {}
  void TearDown() override {
    plat::testing::FailHeapAfter(-1);
    ClientFixture::TearDown();
  }

  // The 0x4071 text of a built upload message.
  static std::string TimeOf(ByteBuffer** buffer) {
    return server::ParseMessage(zyk::test::TakeBytes(buffer)).Child(0x406F).Child(0x4071).Text();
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
