#include "services/crypto/big_int.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/tracked_alloc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class BigIntTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BigIntInit(&a_), 0);
    ASSERT_EQ(BigIntInit(&b_), 0);
  }
  void TearDown() override {
    BigIntClear(&a_);
    BigIntClear(&b_);
  }
  static Bytes ToBytes(const BigInt& x) {
    Bytes out(BigIntGetByteLength(&x));
    EXPECT_EQ(BigIntToBytes(&x, out.data()), 0);
    return out;
  }

  BigInt a_{};
  BigInt b_{};
};

TEST_F(BigIntTest, NewIntegerIsZeroWithTheDefaultPrecision) {
  EXPECT_EQ(a_.allocated, kBigIntPrecision);
  EXPECT_EQ(a_.used, 1u);
  EXPECT_EQ(a_.sign, 0);
  EXPECT_EQ(ToBytes(a_), Bytes{0});
}

TEST_F(BigIntTest, TextParsing) {
  struct Case {
    const char* text;
    std::int32_t radix;
    Bytes bytes;
    std::int32_t sign;
  };
  const Case cases[] = {
      {"  -0", 10, {0}, 0},
      {"12abc", 10, {12}, 0},
      {"ff", 16, {0xFF}, 0},
      {"FF", 16, {0xFF}, 0},
      {"xyz -255 ", 10, {0xFF}, 1},
      {"+65536", 10, {1, 0, 0}, 0},
      {"", 10, {0}, 0},
      {"-", 10, {0}, 0},
      {"101", 2, {5}, 0},
      {"z", 36, {35}, 0},
      {"a", 62, {36}, 0},           // lower case counts on its own above radix 36
      {"/+", 64, {0x0F, 0xFE}, 0},  // 63 * 64 + 62
      {"18446744073709551616", 10, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(BigIntFromText(&a_, c.text, c.radix), 0) << c.text;
    EXPECT_EQ(ToBytes(a_), c.bytes) << c.text;
    EXPECT_EQ(a_.sign, c.sign) << c.text;
  }
  EXPECT_EQ(BigIntFromText(&a_, "1", 1), kBigIntBadArgument);
  EXPECT_EQ(BigIntFromText(&a_, "1", 65), kBigIntBadArgument);
  EXPECT_EQ(BigIntFromText(&a_, nullptr, 10), kBigIntBadArgument);
  EXPECT_EQ(BigIntFromText(nullptr, "1", 10), kBigIntBadArgument);
}

TEST_F(BigIntTest, AdditionGrowsAndCarries) {
  ASSERT_EQ(BigIntFromText(&a_, "65535", 10), 0);
  ASSERT_EQ(BigIntFromText(&b_, "1", 10), 0);
  ASSERT_EQ(BigIntAdd(&a_, &b_, &a_), 0);
  EXPECT_EQ(a_.used, 2u);
  EXPECT_EQ(BigIntGetByteLength(&a_), 3u);
  EXPECT_EQ(ToBytes(a_), (Bytes{1, 0, 0}));

  ASSERT_EQ(BigIntFromText(&a_, "18446744073709551615", 10), 0);
  ASSERT_EQ(BigIntAdd(&a_, &b_, &b_), 0);  // the result may be the second operand
  EXPECT_EQ(ToBytes(b_), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BigIntTest, SignedAddition) {
  struct Case {
    const char* a;
    const char* b;
    const char* sum;  // decimal, compared through bytes and sign
  };
  const Case cases[] = {
      {"-5", "3", "-2"},
      {"5", "-3", "2"},
      {"-5", "-3", "-8"},
      {"5", "-5", "0"},
      {"-65536", "65536", "0"},
      {"4294967296", "-1", "4294967295"},
      {"-1", "4294967296", "4294967295"},
      {"-18446744073709551616", "1", "-18446744073709551615"},
  };
  for (const Case& c : cases) {
    BigInt expected{};
    ASSERT_EQ(BigIntInit(&expected), 0);
    ASSERT_EQ(BigIntFromText(&a_, c.a, 10), 0);
    ASSERT_EQ(BigIntFromText(&b_, c.b, 10), 0);
    ASSERT_EQ(BigIntFromText(&expected, c.sum, 10), 0);
    ASSERT_EQ(BigIntAdd(&a_, &b_, &a_), 0) << c.a << " + " << c.b;
    EXPECT_EQ(ToBytes(a_), ToBytes(expected)) << c.a << " + " << c.b;
    EXPECT_EQ(a_.sign, expected.sign) << c.a << " + " << c.b;
    EXPECT_EQ(a_.used, expected.used) << c.a << " + " << c.b;
    BigIntClear(&expected);
  }
}

TEST_F(BigIntTest, ManySmallSumsGrowPastTheDefaultPrecision) {
  ASSERT_EQ(BigIntFromText(&b_, "1", 10), 0);
  for (int i = 0; i < 17 * 16; ++i) {  // doubling 272 times: 2^272, 18 digits
    ASSERT_EQ(BigIntAdd(&b_, &b_, &b_), 0);
  }
  EXPECT_EQ(b_.used, 18u);
  EXPECT_EQ(b_.allocated, 32u);
  Bytes expected(35, 0);
  expected[0] = 1;
  EXPECT_EQ(ToBytes(b_), expected);
}

TEST_F(BigIntTest, BytesRoundTripAndCopies) {
  const Bytes bytes = {0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  ASSERT_EQ(BigIntFromBytes(&a_, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
  EXPECT_EQ(ToBytes(a_), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}));
  EXPECT_EQ(BigIntFromBytes(&a_, bytes.data(), 0), kBigIntBadArgument);
  EXPECT_EQ(BigIntFromBytes(&a_, nullptr, 1), kBigIntBadArgument);

  Bytes long_bytes(100, 0xAB);
  ASSERT_EQ(BigIntFromBytes(&b_, long_bytes.data(), 100), 0);
  EXPECT_EQ(b_.allocated, 64u);
  EXPECT_EQ(ToBytes(b_), long_bytes);

  BigInt copy{};
  ASSERT_EQ(BigIntInitCopy(&copy, &b_), 0);
  EXPECT_EQ(ToBytes(copy), long_bytes);
  ASSERT_EQ(BigIntCopy(&a_, &copy), 0);  // shrinking copy: the old high digits are gone
  EXPECT_EQ(ToBytes(copy), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}));
  ASSERT_EQ(BigIntAdd(&copy, &copy, &copy), 0);
  EXPECT_EQ(ToBytes(copy), (Bytes{0x24, 0x68, 0xAC, 0xF1, 0x34}));
  BigIntZero(&copy);
  EXPECT_EQ(ToBytes(copy), Bytes{0});
  BigIntClear(&copy);
  EXPECT_EQ(copy.digits, nullptr);
  EXPECT_EQ(BigIntAdd(&copy, &a_, &a_), kBigIntBadArgument);  // cleared: unusable
  EXPECT_EQ(BigIntGetByteLength(&copy), 0u);
}

TEST_F(BigIntTest, FailedGrowthLeavesTheValueAlone) {
  ASSERT_EQ(BigIntFromText(&a_, "123", 10), 0);
  const std::uint32_t before = TrackedGetBytesInUse();
  {
    plat::testing::HeapFailureScope failing(1);  // the new integer, not its growth
    EXPECT_EQ(
        BigIntFromText(&a_,
                       "1234567890123456789012345678901234567890123456789012345678901234567890"
                       "1234567890123456789012345678901234567890",
                       10),
        kBigIntNoMemory);
    Bytes many(40, 1);
    EXPECT_EQ(BigIntFromBytes(&a_, many.data(), 40), kBigIntNoMemory);
  }
  EXPECT_EQ(TrackedGetBytesInUse(), before);
  EXPECT_EQ(ToBytes(a_), Bytes{123});
}

}  // namespace
