/*
 * Checks the conversions between UTF-8 and UTF-16 in both of their forms. The whole-string form
 * fills a std::string or std::u16string, while the buffer form takes lengths and a capacity and
 * reports a count. Tables of valid, malformed and unpaired input drive the first tests; the last
 * one walks the buffer form through counting, a buffer one unit short and an exact fit. The shared
 * `count` and last error carry over between its calls, so their order matters.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace {

// Views carry their own length, which lets the row with an embedded NUL keep all three units where
// a C string would end after the first.
struct ValidCase {
  std::string_view utf8;
  std::u16string_view utf16;
};

// Each boundary of the encoding forms, converted both ways.
constexpr ValidCase kValid[] = {
    {"abc", u"abc"},
    {std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
    {"\x7F", u"\x007F"},
    {"\xC2\x80", u"\x0080"},
    {"\xC3\xA9t\xC3\xA9", u"\x00E9t\x00E9"},
    {"\xDF\xBF", u"\x07FF"},
    {"\xE0\xA0\x80", u"\x0800"},
    {"\xE2\x82\xAC", u"\x20AC"},
    {"\xED\x9F\xBF", u"\xD7FF"},
    {"\xEE\x80\x80", u"\xE000"},
    {"\xEF\xBF\xBF", u"\xFFFF"},
    {"\xF0\x90\x80\x80", u"\xD800\xDC00"},
    {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
};

// Neighbouring rows sit on both sides of a change in length: U+07FF is the last scalar with two
// bytes, U+0800 the first with three.
TEST(TextCodec, ConvertsEveryEncodingFormBothWays) {
  for (const auto& c : kValid) {
    std::u16string wide;
    EXPECT_EQ(plat::Utf8ToUtf16(c.utf8, &wide), win::kSuccess);
    EXPECT_EQ(wide, c.utf16);
    std::string narrow;
    EXPECT_EQ(plat::Utf16ToUtf8(c.utf16, &narrow), win::kSuccess);
    EXPECT_EQ(narrow, c.utf8);
  }
}

TEST(TextCodec, RefusesMalformedUtf8) {
  constexpr std::string_view kMalformed[] = {
      "\x80",                      // stray continuation byte
      "a\xBFz",                    // stray continuation byte inside text
      "\xC0\x80",                  // overlong NUL
      "\xC1\xBF",                  // overlong U+007F
      "\xE0\x9F\xBF",              // overlong U+07FF
      "\xF0\x8F\xBF\xBF",          // overlong U+FFFF
      "\xED\xA0\x80",              // high surrogate
      "\xED\xBF\xBF",              // low surrogate
      "\xED\xA0\xBD\xED\xB8\x80",  // surrogate pair encoded as two scalars
      "\xF4\x90\x80\x80",          // U+110000
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xE2\x82",      // truncated at the end
      "\xE2\x82x",     // truncated by an ASCII byte
      "\xC3\xC3\xA9",  // lead byte where a continuation belongs
  };
  for (const auto text : kMalformed) {
    std::u16string wide = u"stale";
    // Cleared in each round, so the check below cannot pass on the error the previous row left
    // behind.
    win::SetLastError(0);
    EXPECT_EQ(plat::Utf8ToUtf16(text, &wide), win::kNoUnicodeTranslation)
        << testing::PrintToString(text);
    EXPECT_EQ(win::GetLastError(), win::kNoUnicodeTranslation);
  }
}

TEST(TextCodec, RefusesUnpairedSurrogatesInUtf16) {
  // The third row is written as two literals because a hex escape takes every hex digit that
  // follows it, and the letter `a` would become part of the number.
  constexpr std::u16string_view kUnpaired[] = {
      u"\xD800",
      u"a\xD800",
      u"\xD800"
      u"a",
      u"\xDC00",
      u"\xDFFF\xD800",
      u"\xD800\xD800",
  };
  for (const auto text : kUnpaired) {
    std::string narrow;
    EXPECT_EQ(plat::Utf16ToUtf8(text, &narrow), win::kNoUnicodeTranslation);
  }
}

TEST(TextCodec, CountsFirstAndRefusesSmallOrMissingBuffers) {
  const char text[] = "\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1 + 2 units
  std::uint32_t count = 99;
  EXPECT_EQ(plat::Utf8ToUtf16(text, 7, nullptr, 0, &count), win::kSuccess);
  EXPECT_EQ(count, 3u);

  // The call is told of two units where three are needed. The marks show that not even the first
  // character, which would fit, is written.
  char16_t small[3] = {u'x', u'x', u'x'};
  EXPECT_EQ(plat::Utf8ToUtf16(text, 7, small, 2, &count), win::kInsufficientBuffer);
  EXPECT_EQ(win::GetLastError(), win::kInsufficientBuffer);
  EXPECT_EQ(small[0], u'x') << "nothing is written into too small a buffer";
  EXPECT_EQ(plat::Utf8ToUtf16(text, 7, small, 3, &count), win::kSuccess);
  EXPECT_EQ(std::u16string_view(small, 3), u"\x20AC\xD83D\xDE00");

  char narrow[6];
  const char16_t wide[] =
      u"\x20AC"
      u"ab";
  // The euro sign takes three bytes and the two letters one each, hence 5; a capacity of 4 is one
  // short. The length 3 leaves out the literal's terminator.
  EXPECT_EQ(plat::Utf16ToUtf8(wide, 3, nullptr, 0, &count), win::kSuccess);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(plat::Utf16ToUtf8(wide, 3, narrow, 4, &count), win::kInsufficientBuffer);
  EXPECT_EQ(plat::Utf16ToUtf8(wide, 3, narrow, 5, &count), win::kSuccess);
  EXPECT_EQ(std::string_view(narrow, 5),
            "\xE2\x82\xAC"
            "ab");

  // Empty input and a missing buffer are bad parameters, as for the Windows calls.
  EXPECT_EQ(plat::Utf8ToUtf16(text, 0, small, 3, &count), win::kInvalidParameter);
  // A null buffer asks for the count only when its capacity is 0.
  EXPECT_EQ(plat::Utf8ToUtf16(text, 7, nullptr, 3, &count), win::kInvalidParameter);
  EXPECT_EQ(plat::Utf8ToUtf16(nullptr, 7, small, 3, &count), win::kInvalidParameter);
  EXPECT_EQ(plat::Utf16ToUtf8(wide, 0, narrow, 5, &count), win::kInvalidParameter);
  EXPECT_EQ(win::GetLastError(), win::kInvalidParameter);

  // The whole-string forms take empty text as empty.
  std::u16string empty_wide = u"stale";
  EXPECT_EQ(plat::Utf8ToUtf16("", &empty_wide), win::kSuccess);
  EXPECT_TRUE(empty_wide.empty());
}

}  // namespace
