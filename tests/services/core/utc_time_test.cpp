#include "services/core/utc_time.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"

namespace {

class UtcTimeTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override { ErrDestroy(&err_); }

  std::string Format() {
    char* text = nullptr;
    EXPECT_EQ(TimeFormatUtcNow(&text, err_), 1);
    EXPECT_EQ(ErrGetCode(err_), 0u);
    std::string result = text != nullptr ? text : "(null)";
    MemFree(text);
    return result;
  }

  ErrorRecord* err_ = nullptr;
};

TEST_F(UtcTimeTest, FormatsThePinnedTimeWithFixedWidths) {
  const struct {
    plat::SystemTime time;  // year, month, weekday, day, hour, minute, second, ms
    const char* text;
  } kCases[] = {
      {{2018, 2, 4, 15, 6, 39, 42, 7}, "2018-02-15T06:39:42.007Z"},
      {{2018, 2, 4, 15, 6, 39, 42, 9}, "2018-02-15T06:39:42.009Z"},
      {{2024, 12, 2, 31, 23, 59, 59, 999}, "2024-12-31T23:59:59.999Z"},
      {{2000, 1, 6, 1, 0, 0, 0, 0}, "2000-01-01T00:00:00.000Z"},
      {{2001, 10, 3, 10, 10, 10, 10, 99}, "2001-10-10T10:10:10.099Z"},
      {{2001, 10, 3, 10, 10, 10, 10, 100}, "2001-10-10T10:10:10.100Z"},
      {{999, 1, 0, 1, 0, 0, 0, 10}, "999-01-01T00:00:00.010Z"},  // the year is not padded
  };
  for (const auto& c : kCases) {
    plat::testing::SystemTimeScope pinned(c.time);
    EXPECT_EQ(Format(), c.text);
  }
}

TEST_F(UtcTimeTest, FieldsComeFromTheSystemClockWithoutTheWeekday) {
  {
    plat::testing::SystemTimeScope pinned({2018, 2, 4, 15, 6, 39, 42, 7});
    UtcTimeFields fields{};
    EXPECT_EQ(NowUtcFields(&fields), 1);
    EXPECT_EQ(fields.year, 2018);
    EXPECT_EQ(fields.month, 2);
    EXPECT_EQ(fields.day, 15);
    EXPECT_EQ(fields.hour, 6);
    EXPECT_EQ(fields.minute, 39);
    EXPECT_EQ(fields.second, 42);
    EXPECT_EQ(fields.milliseconds, 7);
  }
  UtcTimeFields now{};
  EXPECT_EQ(NowUtcFields(&now), 1);
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.milliseconds, 999);
  EXPECT_TRUE(std::regex_match(Format(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST_F(UtcTimeTest, RefusesANullOutPointer) {
  EXPECT_EQ(TimeFormatUtcNow(nullptr, err_), 0);
  EXPECT_EQ(ErrGetCode(err_), 0x70000001u);
  EXPECT_EQ(ErrGetUnit(err_), 0x2001);
  EXPECT_EQ(ErrGetLine(err_), 57);
}

TEST_F(UtcTimeTest, WithoutAnyHeapFailsInsteadOfReturningNoText) {
  char* text = reinterpret_cast<char*>(1);
  {
    plat::testing::HeapFailureScope no_heap(0);
    EXPECT_EQ(TimeFormatUtcNow(&text, err_), 0);
  }
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x73000021u);
}

}  // namespace
