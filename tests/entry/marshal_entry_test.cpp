// The entry through the static core, where a test can register a service of its own.
#include "entry/marshal_entry.h"

#include <gtest/gtest.h>

#include "entry/marshal_dispatcher.h"
#include "include/zykorin64.h"
#include "tests/entry/fake_service.h"
#include "tests/support/marshal_client.h"

namespace tzv {
namespace {

using zyk::test::Bytes;
using zyk::test::CallRequest;
using zyk::test::OpenRequest;

class MarshalEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  void TearDown() override { EXPECT_EQ(marshall(nullptr, 0), 0u); }

  // A new dispatcher with the test service.
  void Fresh() {
    ASSERT_EQ(marshall(nullptr, 0), 0u);
    GetMarshalDispatcher()->RegisterService("TEST", std::make_unique<test::FakeService>(&events_));
  }

  std::uint32_t Send(Bytes& buffer) {
    return marshall(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  }

  std::uint16_t Open() {
    Bytes buffer = OpenRequest(1, "TEST", {'p'});
    buffer.resize(64);
    EXPECT_EQ(Send(buffer), 0u);
    return static_cast<std::uint16_t>(buffer[10] << 8 | buffer[11]);
  }

  test::Events events_;
};

TEST_F(MarshalEntryTest, ReleaseStartsAFreshDispatcher) {
  EXPECT_EQ(Open(), 1);
  EXPECT_EQ(Open(), 2);
  EXPECT_EQ(marshall(nullptr, 0), 0u);
  EXPECT_EQ(events_.back(), "service destroyed");
  EXPECT_EQ(marshall(nullptr, 0), 0u);  // nothing left to release
  Fresh();
  EXPECT_EQ(Open(), 1);
}

TEST_F(MarshalEntryTest, NonStandardExceptionIsResultFourAndLeavesTheBuffer) {
  const auto id = Open();
  Bytes buffer = CallRequest(id, {'X'});
  buffer.resize(32, 0x5A);
  const Bytes before = buffer;
  EXPECT_EQ(Send(buffer), 4u);
  EXPECT_EQ(buffer, before);
}

TEST_F(MarshalEntryTest, ResultCodesBeforeTheDispatcher) {
  std::uint8_t small[11] = {0, 2, 0, 1};
  EXPECT_EQ(marshall(nullptr, 5), 1u);
  EXPECT_EQ(marshall(small, 11), 2u);
  EXPECT_EQ(small[4], 0);
  EXPECT_EQ(MarshalCall(nullptr, 0), 0u);
}

}  // namespace
}  // namespace tzv
