#include "services/host/host_id_value.h"

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

class HostIdValueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override {
    if (value_ != nullptr) {
      EXPECT_EQ(HostIdValueFree(&value_, err_), 1);
    }
    ErrDestroy(&err_);
  }
  void ExpectBadParameter(std::uint16_t line) {
    EXPECT_EQ(ErrGetCode(err_), err::kBadParameter);
    EXPECT_EQ(ErrGetUnit(err_), unit::kHostIdValue);
    EXPECT_EQ(ErrGetLine(err_), line);
  }

  ErrorRecord* err_ = nullptr;
  HostIdValue* value_ = nullptr;
};

TEST_F(HostIdValueTest, CreateStoresTypeAndOwnCopyOfText) {
  char text[] = "00AABBCCDDEE";
  ASSERT_EQ(HostIdValueCreate(&value_, 3, text, err_), 1);
  EXPECT_EQ(HostIdValueGetType(value_), 3u);
  EXPECT_NE(HostIdValueGetText(value_), text);
  text[0] = 'X';
  EXPECT_STREQ(HostIdValueGetText(value_), "00AABBCCDDEE");
}

TEST_F(HostIdValueTest, CreateAndFreeClearRecordOnEntry) {
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  ASSERT_EQ(HostIdValueCreate(&value_, 8, "custom", err_), 1);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  ASSERT_EQ(HostIdValueFree(&value_, err_), 1);
  EXPECT_EQ(value_, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(HostIdValueTest, CreateRefusesMissingSlotOrText) {
  EXPECT_EQ(HostIdValueCreate(nullptr, 8, "x", err_), 0);
  ExpectBadParameter(59);
  value_ = reinterpret_cast<HostIdValue*>(0x1);
  EXPECT_EQ(HostIdValueCreate(&value_, 8, nullptr, err_), 0);
  ExpectBadParameter(59);
  EXPECT_EQ(value_, nullptr);
}

TEST_F(HostIdValueTest, CreateUnderHeapExhaustionLeavesNothing) {
  const std::uint32_t before = TrackedGetBytesInUse();
  for (long successes = 0; successes < 2; ++successes) {
    plat::testing::HeapFailureScope fail(successes);
    EXPECT_EQ(HostIdValueCreate(&value_, 8, "custom", err_), 0);
    EXPECT_EQ(value_, nullptr);
    EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
    EXPECT_EQ(TrackedGetBytesInUse(), before);
  }
}

TEST_F(HostIdValueTest, FreeWithoutValueFails) {
  EXPECT_EQ(HostIdValueFree(nullptr, err_), 0);
  ExpectBadParameter(87);
  ErrClear(err_);
  EXPECT_EQ(HostIdValueFree(&value_, err_), 0);  // a slot holding none
  ExpectBadParameter(87);
}

TEST_F(HostIdValueTest, SetValueReplacesText) {
  ASSERT_EQ(HostIdValueCreate(&value_, 8, "old", err_), 1);
  ASSERT_EQ(HostIdValueSetValue(value_, "a longer new text", err_), 1);
  EXPECT_STREQ(HostIdValueGetText(value_), "a longer new text");
  EXPECT_EQ(HostIdValueGetType(value_), 8u);
}

TEST_F(HostIdValueTest, SetValueWithNoTextKeepsOldText) {
  ASSERT_EQ(HostIdValueCreate(&value_, 8, "old", err_), 1);
  EXPECT_EQ(HostIdValueSetValue(value_, nullptr, err_), 1);
  EXPECT_STREQ(HostIdValueGetText(value_), "old");
}

// The value's own text handed back in must be copied before it is freed.
TEST_F(HostIdValueTest, SetValueWithItsOwnText) {
  ASSERT_EQ(HostIdValueCreate(&value_, 8, "same", err_), 1);
  ASSERT_EQ(HostIdValueSetValue(value_, HostIdValueGetText(value_), err_), 1);
  EXPECT_STREQ(HostIdValueGetText(value_), "same");
}

TEST_F(HostIdValueTest, FailedSetValueKeepsOldText) {
  ASSERT_EQ(HostIdValueCreate(&value_, 8, "old", err_), 1);
  {
    plat::testing::HeapFailureScope fail(0);
    EXPECT_EQ(HostIdValueSetValue(value_, "new", err_), 0);
  }
  EXPECT_EQ(ErrGetCode(err_), err::kOutOfMemory);
  EXPECT_STREQ(HostIdValueGetText(value_), "old");
}

TEST_F(HostIdValueTest, SetValueDoesNotClearRecord) {
  ASSERT_EQ(HostIdValueCreate(&value_, 8, "old", err_), 1);
  ErrSet(err_, err::kIndexOutOfBounds, 0, 1, 1);
  ASSERT_EQ(HostIdValueSetValue(value_, "new", err_), 1);
  EXPECT_EQ(ErrGetCode(err_), err::kIndexOutOfBounds);
}

TEST_F(HostIdValueTest, SetValueWithoutValueFails) {
  EXPECT_EQ(HostIdValueSetValue(nullptr, "text", err_), 0);
  ExpectBadParameter(105);
}

TEST_F(HostIdValueTest, GettersOfNoValue) {
  EXPECT_EQ(HostIdValueGetText(nullptr), nullptr);
  EXPECT_EQ(HostIdValueGetType(nullptr), 0u);
}

}  // namespace
