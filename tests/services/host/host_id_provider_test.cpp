#include "services/host/host_id_provider.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"
#include "services/host/host_id_value.h"
#include "session/session_context.h"
#include "tests/support/fake_machine.h"

namespace {

class HostIdProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    if (value_ != nullptr) HostIdValueFree(&value_, nullptr);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
  }
  void ExpectError(std::uint32_t code, std::uint16_t unit_id, std::uint16_t line) {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetUnit(err_), unit_id);
    EXPECT_EQ(ErrGetLine(err_), line);
    EXPECT_EQ(value_, nullptr);
  }

  ErrorRecord* err_ = nullptr;
  HostIdValue* value_ = nullptr;
};

TEST_F(HostIdProviderTest, CustomHostIdAnswersTypeEightOnly) {
  SessionContext context;
  ASSERT_EQ(context.SetCustomHostId("my custom:host id", err_), 1);
  SessionActivateContext(&context);

  ASSERT_EQ(HostIdValueFromType(&value_, kHostIdTypeCustom, err_), 1);
  EXPECT_EQ(HostIdValueGetType(value_), 8u);
  EXPECT_STREQ(HostIdValueGetText(value_), "my custom:host id");
  EXPECT_NE(HostIdValueGetText(value_), HostIdValueGetText(context.custom_host_id()));
  HostIdValueFree(&value_, nullptr);

  for (const std::uint32_t type : {0u, 1u, 5u, 11u, 12u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    ErrClear(err_);
    EXPECT_EQ(HostIdValueFromType(&value_, type, err_), 0);
    ExpectError(err::kDeviceNotSupported, unit::kHostIdPlatform, 213);
    EXPECT_STREQ(ErrMessageText(ErrGetCode(err_)), "Device not supported.");
  }
}

TEST_F(HostIdProviderTest, TypeEightWithoutCustomValueIsNotSupported) {
  SessionContext context;
  SessionActivateContext(&context);
  EXPECT_EQ(HostIdValueFromType(&value_, kHostIdTypeCustom, err_), 0);
  ExpectError(err::kDeviceNotSupported, unit::kHostIdPlatform, 213);
  SessionActivateContext(nullptr);
  ErrClear(err_);
  EXPECT_EQ(HostIdValueFromType(&value_, kHostIdTypeCustom, err_), 0);
  ExpectError(err::kDeviceNotSupported, unit::kHostIdPlatform, 213);
}

TEST_F(HostIdProviderTest, TypeThreeReadsTheAdaptersEvenWithCustomValue) {
  zyk_test::FakeMachine machine;
  machine.Add({.name = "eth0", .index = 2, .address = "0a:1b:2c:3d:4e:5f", .bus = "pci"})
      .Add({.name = "eth1", .index = 3, .address = "0a:00:00:00:00:01", .bus = "pci"});
  SessionContext context;
  ASSERT_EQ(context.SetCustomHostId("custom", err_), 1);
  SessionActivateContext(&context);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(HostIdValueFromType(&value_, kHostIdTypeAdapterAddress, err_), 1);
    EXPECT_EQ(HostIdValueGetType(value_), 3u);
    EXPECT_STREQ(HostIdValueGetText(value_), "0A1B2C3D4E5F");
    HostIdValueFree(&value_, nullptr);
  }
}

TEST_F(HostIdProviderTest, NoQualifyingAdapterIsNotPresent) {
  zyk_test::FakeMachine machine;
  machine.Add({.name = "lo", .index = 1, .address = "00:00:00:00:00:00", .type = 772})
      .Add({.name = "veth0", .index = 2, .address = "0a:00:00:00:00:01"});
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);  // an error the caller already holds stays
  EXPECT_EQ(HostIdValueFromType(&value_, kHostIdTypeAdapterAddress, err_), 0);
  ExpectError(err::kDeviceNotPresent, unit::kHostIdPlatform, 134);
  ASSERT_NE(err_->chain, nullptr);
  EXPECT_EQ(err_->chain->code, err::kIndexOutOfBounds);
}

TEST_F(HostIdProviderTest, ThisMachineGivesAnAdapterAddressOrNotPresent) {
  if (HostIdValueFromType(&value_, kHostIdTypeAdapterAddress, err_) == 1) {
    EXPECT_EQ(HostIdValueGetType(value_), 3u);
    EXPECT_TRUE(std::regex_match(HostIdValueGetText(value_), std::regex("[0-9A-F]{12}")))
        << HostIdValueGetText(value_);
    EXPECT_NE(std::string(HostIdValueGetText(value_)), "000000000000");
  } else {
    ExpectError(err::kDeviceNotPresent, unit::kHostIdPlatform, 134);
  }
}

TEST_F(HostIdProviderTest, MissingSlotsAreInternalArgumentErrors) {
  EXPECT_EQ(HostIdValueFromType(nullptr, 8, err_), 0);
  ExpectError(err::kInternalArgument, unit::kHostIdValue, 130);

  char* bytes = nullptr;
  std::uint32_t length = 0;
  ErrClear(err_);
  EXPECT_EQ(HostIdFetchRaw(8, nullptr, &length, err_), 0);
  ExpectError(err::kInternalArgument, unit::kHostIdValue, 861);
  ErrClear(err_);
  EXPECT_EQ(HostIdFetchRaw(8, &bytes, nullptr, err_), 0);
  ExpectError(err::kInternalArgument, unit::kHostIdValue, 861);

  ErrClear(err_);
  EXPECT_EQ(HostIdProviderOpen(nullptr, err_), 0);
  ExpectError(err::kInternalArgument, unit::kHostIdProvider, 72);

  HostIdProvider* handle = nullptr;
  ErrClear(err_);
  EXPECT_EQ(HostIdProviderClose(&handle, err_), 0);
  ExpectError(err::kInternalArgument, unit::kHostIdProvider, 98);
  ErrClear(err_);
  EXPECT_EQ(HostIdProviderClose(nullptr, err_), 0);
  ExpectError(err::kInternalArgument, unit::kHostIdProvider, 98);

  ASSERT_EQ(HostIdProviderOpen(&handle, err_), 1);
  const char* text = nullptr;
  for (int missing = 0; missing < 3; ++missing) {
    ErrClear(err_);
    EXPECT_EQ(GetHostIds(missing == 0 ? nullptr : handle, 8, missing == 1 ? nullptr : &text,
                         missing == 2 ? nullptr : &length, err_),
              0);
    ExpectError(err::kInternalArgument, unit::kHostIdProvider, 219);
  }
  EXPECT_EQ(HostIdProviderClose(&handle, err_), 1);
  EXPECT_EQ(handle, nullptr);
}

TEST_F(HostIdProviderTest, LookupHandleOwnsItsLatestTextAndFetchCopiesIt) {
  SessionContext context;
  ASSERT_EQ(context.SetCustomHostId("abc", err_), 1);
  SessionActivateContext(&context);
  HostIdProvider* handle = nullptr;
  ASSERT_EQ(HostIdProviderOpen(&handle, err_), 1);
  const char* text = nullptr;
  std::uint32_t length = 0;
  ASSERT_EQ(GetHostIds(handle, 8, &text, &length, err_), 1);
  ASSERT_EQ(GetHostIds(handle, 8, &text, &length, err_), 1);  // replaces the slot's value
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(HostIdProviderClose(&handle, err_), 1);

  char* bytes = nullptr;
  ASSERT_EQ(HostIdFetchRaw(8, &bytes, &length, err_), 1);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(bytes, length), std::string("abc", 4));
  MemFree(bytes);
}

}  // namespace
