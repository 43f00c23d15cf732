// Usage data on a current session, on files and in memory: what an accept of the server's
// reply drops when it fails part way and the application tries it again.
#include "client/usage_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/client.h"
#include "client/product.h"
#include "platform/testing.h"
#include "services/core/byte_buffer.h"
#include "services/core/error_record.h"
#include "services/signing/identity_data.h"
#include "tests/client/store_fixture.h"
#include "tests/support/server_side.h"

namespace {

namespace server = zyk::test::server;

class UsageDataTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    ASSERT_EQ(context_.SetCustomHostId("host-1", err_), 1);
    ASSERT_EQ(ClientCreate(&client_, err_), 1);
    const server::Bytes blob = server::IdentityBlob(server::Identity{});
    ASSERT_EQ(
        IdentityCreate(&identity_, blob.data(), static_cast<std::uint32_t>(blob.size()), err_), 1);
    ASSERT_EQ(ClientSetIdentity(client_, identity_, err_), 1);
    ASSERT_EQ(ProductRegister(&product_, client_, "p1", "1.0", nullptr, nullptr, err_), 1);
  }
  void TearDown() override {
    if (product_ != nullptr) {
      EXPECT_EQ(ProductDestroy(&product_, client_, nullptr), 1);
    }
    EXPECT_EQ(ClientDestroy(&client_, nullptr), 1);
    EXPECT_EQ(IdentityDestroy(&identity_, nullptr), 1);
    StoreFixture::TearDown();
  }

  int StoreRecord(const char* text) {
    InstrRecord* record = nullptr;
    int done = InstrRecordCreate(&record, product_, client_, text, "two", "three", err_) &&
               InstrRecordStore(record, product_, client_, nullptr, err_);
    if (record != nullptr) InstrRecordDestroy(&record, nullptr);
    return done;
  }
  int Build(std::uint32_t budget) {
    ByteBuffer* request = nullptr;
    const int done = InstrBuildStoredRequest(product_, client_, nullptr, &request, budget, err_);
    if (request != nullptr) BufferFree(&request, nullptr);
    return done;
  }
  int Accept() {
    const server::Bytes reply = server::Message({server::U32(1, 0), server::U32(36, 16384)});
    std::int32_t status = 0;
    std::uint32_t sent = 0;
    std::uint32_t left = 0;
    std::uint32_t removed = 0;
    return InstrProcessUploadResponse(product_, client_, nullptr, reply.data(),
                                      static_cast<std::uint32_t>(reply.size()), &status, &sent,
                                      &left, &removed, kInstrAccept, nullptr, err_);
  }

  UpdateClient* client_ = nullptr;
  IdentityData* identity_ = nullptr;
  Product* product_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Backends, UsageDataTest, ::testing::Bool(), BackendName);

// The accept fails at each allocation in turn, the drop done or not, and is tried again: the
// two records the batch carried are gone, the two behind them are still there.
TEST_P(UsageDataTest, AnAcceptRetriedAfterAFailureDropsTheBatchOnce) {
  for (long allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    Plant(kRecordsFile, "");
    for (const char* text : {"r0", "r1", "r2", "r3"}) ASSERT_EQ(StoreRecord(text), 1);
    const std::optional<std::string> before = Bytes(kRecordsFile);
    ASSERT_TRUE(before.has_value());
    const std::size_t record_size = before->size() / 4;
    ASSERT_EQ(Build(static_cast<std::uint32_t>(2 * record_size)), 1);
    int done = 0;
    {
      plat::testing::HeapFailureScope failing(allowed);
      done = Accept();
    }
    if (!done) {
      ASSERT_EQ(Accept(), 1) << "the retry";
    }
    EXPECT_EQ(Bytes(kRecordsFile), before->substr(2 * record_size));
    if (done || allowed > 10000) break;
  }
}

}  // namespace
