#include "services/core/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/memory.h"

namespace {

constexpr std::uint32_t kInternalArgument = 0x72000003;
constexpr std::uint32_t kBufferTooSmall = 0x72000040;
constexpr std::uint32_t kOutOfMemory = 0x73000021;
constexpr std::uint16_t kUnitText = 33;

class TextTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override { ErrDestroy(&err_); }

  void ExpectError(std::uint32_t code, std::uint16_t line) {
    EXPECT_EQ(ErrGetCode(err_), code);
    EXPECT_EQ(ErrGetUnit(err_), kUnitText);
    EXPECT_EQ(ErrGetLine(err_), line);
    ErrClear(err_);
  }

  ErrorRecord* err_ = nullptr;
};

TEST(PlatStrToInt, ParsesDecimalWithinTheSigned32BitRange) {
  const struct {
    const char* text;
    std::int32_t value;
  } kCases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"0409", 409},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-0000000001", -1},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"9999999999", 0},
      {"12345678901", 0},
      {"-", 0},
      {"", 0},
      {"12a", 0},
      {"+5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"--5", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PlatStrToInt(c.text, 10), c.value) << c.text;
    EXPECT_EQ(PlatStrToInt(c.text, 7), c.value) << "any other base reads decimal: " << c.text;
  }
  EXPECT_EQ(PlatStrToInt(nullptr, 10), 0);
}

TEST(PlatAtoi64, ReadsLikeTheRuntimesAtoi64) {
  const struct {
    const char* text;
    std::int64_t value;
  } kCases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {" \t\n\v\f\r7", 7},
      {"12abc", 12},
      {"12 34", 12},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"4294967296", 4294967296},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", INT64_MAX},
      {"-9223372036854775809", INT64_MIN},
      {"99999999999999999999999", INT64_MAX},
      {"-99999999999999999999999x", INT64_MIN},
  };
  for (const auto& c : kCases) EXPECT_EQ(PlatAtoi64(c.text), c.value) << c.text;
  EXPECT_EQ(PlatAtoi64(nullptr), 0);
}

TEST(PlatStrToInt, ParsesUpToEightHexDigits) {
  const struct {
    const char* text;
    std::int32_t value;
  } kCases[] = {
      {"7FFFFFFF", INT_MAX},
      {"7fffffff", INT_MAX},
      {"FFFFFFFF", -1},
      {"0", 0},
      {"a", 10},
      {"1G", 0x10},
      {"zz", 0},
      {"123456789", 0},
      {"", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(PlatStrToInt(c.text, 16), c.value) << c.text;
}

TEST(PlatStrToInt, ReadsExactlyTheGivenLength) {
  EXPECT_EQ(PlatStrToIntN("12345", 2, 10), 12);
  EXPECT_EQ(PlatStrToIntN("-2147483648x", 11, 10), INT_MIN);
  EXPECT_EQ(PlatStrToIntN("a1b2c3", 2, 16), 0xA1);
  EXPECT_EQ(PlatStrToIntN("12", 0, 10), 0);
  EXPECT_EQ(PlatStrToIntN("12", 0, 16), 0);
}

TEST_F(TextTest, IntToDecimalReportsTheNeededSizeAndWrites) {
  const struct {
    std::int32_t value;
    const char* text;
  } kCases[] = {
      {0, "0"}, {42, "42"}, {-42, "-42"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : kCases) {
    const std::uint32_t needed = static_cast<std::uint32_t>(std::strlen(c.text)) + 1;
    std::uint32_t size = 0;
    EXPECT_EQ(PlatIntToDecimal(nullptr, &size, c.value, err_), 1);
    EXPECT_EQ(size, needed);

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    size = needed - 1;
    EXPECT_EQ(PlatIntToDecimal(buffer, &size, c.value, err_), 0);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer[0], '#') << "too small a buffer is left untouched";
    ExpectError(kBufferTooSmall, 211);

    size = needed;
    EXPECT_EQ(PlatIntToDecimal(buffer, &size, c.value, err_), 1);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[needed], '#') << "nothing written past the text";
  }
}

TEST_F(TextTest, IntToDecimalRefusesMissingArguments) {
  std::uint32_t size = 4;
  EXPECT_EQ(PlatIntToDecimal(nullptr, &size, 1, err_), 0);
  ExpectError(kInternalArgument, 187);
  char buffer[4];
  EXPECT_EQ(PlatIntToDecimal(buffer, nullptr, 1, err_), 0);
  ExpectError(kInternalArgument, 187);
}

TEST_F(TextTest, ConcatenationsBuildNewStrings) {
  const struct {
    const char* a;
    const char* b;
    const char* result;  // null: no string
  } kCases[] = {{"", "", nullptr}, {"ab", "", "ab"}, {"", "cd", "cd"}, {"ab", "cd", "abcd"}};
  for (const auto& c : kCases) {
    char* out = nullptr;
    ASSERT_EQ(PlatStrConcat(c.a, c.b, &out, err_), 1);
    if (c.result == nullptr) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.result);
      EXPECT_NE(out, c.a);
      EXPECT_NE(out, c.b);
    }
    MemFree(out);
  }

  char* out = nullptr;
  ASSERT_EQ(PlatStrConcatInt("n=", -5, &out, err_), 1);
  EXPECT_STREQ(out, "n=-5");
  MemFree(out);
  ASSERT_EQ(PlatStrConcatInt("", INT_MIN, &out, err_), 1);
  EXPECT_STREQ(out, "-2147483648");
  MemFree(out);
  ASSERT_EQ(PlatIntConcatStr(" items", 7, &out, err_), 1);
  EXPECT_STREQ(out, "7 items");
  MemFree(out);
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(TextTest, BuildersRefuseNullArgumentsAndLeaveTheOutStringNull) {
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(PlatStrConcat(nullptr, "b", &out, err_), 0);
  EXPECT_EQ(out, nullptr);
  ExpectError(kInternalArgument, 270);
  EXPECT_EQ(PlatStrConcat("a", nullptr, &out, err_), 0);
  ExpectError(kInternalArgument, 270);
  EXPECT_EQ(PlatStrConcat("a", "b", nullptr, err_), 0);
  ExpectError(kInternalArgument, 270);

  out = reinterpret_cast<char*>(1);
  EXPECT_EQ(PlatStrConcatInt(nullptr, 1, &out, err_), 0);
  EXPECT_EQ(out, nullptr);
  ExpectError(kInternalArgument, 327);
  EXPECT_EQ(PlatIntConcatStr(nullptr, 1, &out, err_), 0);
  ExpectError(kInternalArgument, 367);
  EXPECT_EQ(PlatStrDup(nullptr, &out, err_), 0);
  ExpectError(kInternalArgument, 34);
  EXPECT_EQ(PlatStrDup("a", nullptr, err_), 0);
  ExpectError(kInternalArgument, 34);
  EXPECT_EQ(PlatStrTrim(nullptr, err_), 0);
  ExpectError(kInternalArgument, 430);
  out = nullptr;
  EXPECT_EQ(PlatStrTrim(&out, err_), 0);
  ExpectError(kInternalArgument, 430);
}

TEST_F(TextTest, BuildersFailCleanlyWhenTheHeapIsExhausted) {
  char* out = reinterpret_cast<char*>(1);
  {
    plat::testing::HeapFailureScope no_heap(0);
    EXPECT_EQ(PlatStrDup("abc", &out, err_), 0);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ErrGetCode(err_), kOutOfMemory);
  ErrClear(err_);
  {
    plat::testing::HeapFailureScope no_heap(0);
    EXPECT_EQ(PlatStrConcat("a", "b", &out, err_), 0);
    EXPECT_EQ(PlatStrConcatInt("a", 1, &out, err_), 0);
    EXPECT_EQ(PlatIntConcatStr("a", 1, &out, err_), 0);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ErrGetCode(err_), kOutOfMemory);
  ErrClear(err_);

  char* text = nullptr;
  ASSERT_EQ(PlatStrDup(" a ", &text, err_), 1);
  char* const original = text;
  {
    plat::testing::HeapFailureScope no_heap(0);
    EXPECT_EQ(PlatStrTrim(&text, err_), 0);
  }
  EXPECT_EQ(text, original) << "a failed trim keeps the string";
  EXPECT_STREQ(text, " a ");
  MemFree(text);
}

TEST_F(TextTest, TrimStripsBlanksAndTabsIntoANewString) {
  const struct {
    const char* text;
    const char* trimmed;
  } kCases[] = {
      {" a\t", "a"}, {"  ", ""},   {"\t", ""},         {"\t a b \t", "a b"},
      {"a  ", "a"},  {"  a", "a"}, {"\na\n", "\na\n"},  // only blanks and tabs count
  };
  for (const auto& c : kCases) {
    char* text = nullptr;
    ASSERT_EQ(PlatStrDup(c.text, &text, err_), 1);
    ASSERT_EQ(PlatStrTrim(&text, err_), 1);
    EXPECT_STREQ(text, c.trimmed) << '"' << c.text << '"';
    MemFree(text);
  }

  char* text = nullptr;
  ASSERT_EQ(PlatStrDup("a", &text, err_), 1);
  char* const original = text;
  ASSERT_EQ(PlatStrTrim(&text, err_), 1);
  EXPECT_EQ(text, original) << "nothing to strip: the same string";
  MemFree(text);
}

TEST_F(TextTest, DirectoryOfKeepsEverythingUpToTheLastSeparator) {
  const struct {
    const char* path;
    const char* directory;
  } kCases[] = {
      {"C:\\dir/sub\\setup.exe", "C:\\dir/sub\\"},
      {"C:\\dir\\sub/setup.exe", "C:\\dir\\sub/"},
      {"setup.exe", ""},
      {"", ""},
      {"/opt/app/", "/opt/app/"},
      {"/", "/"},
      {"a\\b", "a\\"},
  };
  for (const auto& c : kCases) {
    char buffer[260];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(PlatDirectoryOf(c.path, buffer, sizeof buffer, err_), 1) << c.path;
    EXPECT_STREQ(buffer, c.directory);
  }
}

TEST_F(TextTest, DirectoryOfNeverWritesPastTheDestination) {
  const std::string folder = std::string(300, 'd') + "/";
  const std::string path = folder + "setup.exe";
  std::vector<char> buffer(folder.size() + 8, '#');

  // Capacity for the folder but not its NUL: refused, and the guard bytes stay.
  const auto tight = static_cast<std::uint32_t>(folder.size());
  EXPECT_EQ(PlatDirectoryOf(path.c_str(), buffer.data(), tight, err_), 0);
  ExpectError(kBufferTooSmall, 476);
  EXPECT_EQ(buffer[0], '\0');
  for (std::size_t i = tight; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;

  EXPECT_EQ(PlatDirectoryOf("a/b", buffer.data(), 0, err_), 0);
  ExpectError(kBufferTooSmall, 476);
  EXPECT_EQ(buffer[1], '#');

  ASSERT_EQ(PlatDirectoryOf(path.c_str(), buffer.data(), tight + 1, err_), 1);
  EXPECT_EQ(std::string(buffer.data()), folder);
  EXPECT_EQ(buffer[tight + 1], '#');

  EXPECT_EQ(PlatDirectoryOf(nullptr, buffer.data(), 10, err_), 0);
  ExpectError(kInternalArgument, 470);
  EXPECT_EQ(PlatDirectoryOf("a/b", nullptr, 10, err_), 0);
  ExpectError(kInternalArgument, 470);
}

TEST(PlatStrSep, SplitsInPlaceAndEndsWithANullCursor) {
  char text[] = "a,b;;c";
  char* cursor = text;
  std::vector<std::string> tokens;
  while (cursor != nullptr) tokens.emplace_back(PlatStrSep(&cursor, ",;"));
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(PlatStrSep(&cursor, ","), nullptr);

  char single[] = "whole";
  cursor = single;
  EXPECT_EQ(PlatStrSep(&cursor, ","), single);
  EXPECT_EQ(cursor, nullptr);
}

TEST(PlatStrCmp, ComparesUnsignedBytesAndOrdersNullFirst) {
  EXPECT_EQ(PlatStrCmp("abc", "abc"), 0);
  EXPECT_EQ(PlatStrCmp("abc", "abd"), -1);
  EXPECT_EQ(PlatStrCmp("abd", "abc"), 1);
  EXPECT_EQ(PlatStrCmp("ab", "abc"), -1);
  EXPECT_EQ(PlatStrCmp("\x80", "a"), 1) << "bytes compare unsigned";
  EXPECT_EQ(PlatStrCmpSafe(nullptr, nullptr), 0);
  EXPECT_EQ(PlatStrCmpSafe(nullptr, ""), -1);
  EXPECT_EQ(PlatStrCmpSafe("", nullptr), 1);
  EXPECT_EQ(PlatStrCmpSafe("b", "a"), 1);
  EXPECT_EQ(PlatStrNCmp("abcX", "abcY", 3), 0);
  EXPECT_LT(PlatStrNCmp("abcX", "abcY", 4), 0);
}

TEST(PlatStrNCpy, PadsWithZerosAndStopsAtTheCount) {
  char buffer[6];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(PlatStrNCpy(buffer, "ab", 5), buffer);
  EXPECT_EQ(std::memcmp(buffer, "ab\0\0\0#", 6), 0);
  std::memset(buffer, '#', sizeof buffer);
  PlatStrNCpy(buffer, "abcdefgh", 3);
  EXPECT_EQ(std::memcmp(buffer, "abc###", 6), 0) << "no NUL for a longer source";
}

TEST(PlatReverseRange, ReversesInPlace) {
  const struct {
    const char* text;
    const char* reversed;
  } kCases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abcde", "edcba"}, {"abcdef", "fedcba"}};
  for (const auto& c : kCases) {
    std::string text = c.text;
    PlatReverseRange(text.data(), text.data() + text.size());
    EXPECT_EQ(text, c.reversed);
  }
}

}  // namespace
