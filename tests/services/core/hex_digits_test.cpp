#include "services/core/hex_digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

TEST(HexDigitsTest, DigitValues) {
  const std::pair<char, std::uint32_t> cases[] = {
      {'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'G', 0},
      {'g', 0}, {'/', 0}, {':', 0},  {'@', 0},  {'`', 0},  {'\0', 0}, {'\xFF', 0},
  };
  for (auto [c, value] : cases) EXPECT_EQ(HexDigitValue(c), value) << static_cast<int>(c);
}

TEST(HexDigitsTest, U32ToHexWritesNoLeadingZeros) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "0"},
      {0x7E2, "7E2"},
      {0x10, "10"},
      {0xABCDEF, "ABCDEF"},
      {0x80000000, "80000000"},
      {0xFFFFFFFF, "FFFFFFFF"},
  };
  for (auto [value, text] : cases) {
    char buffer[12];
    std::memset(buffer, 'x', sizeof(buffer));
    char* end = U32ToHex(buffer, value);
    EXPECT_STREQ(buffer, text);
    EXPECT_EQ(end, buffer + std::strlen(text));
    EXPECT_EQ(end[1], 'x');
  }
}

}  // namespace
