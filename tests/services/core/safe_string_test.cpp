#include "services/core/safe_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/testing.h"

namespace {

struct Reported {
  std::uint32_t code;
  std::uint32_t zero;
  std::uint32_t line;
  bool operator==(const Reported&) const = default;
};

void Collect(std::uint64_t user, std::uint32_t code, std::uint32_t zero, std::uint32_t line) {
  reinterpret_cast<std::vector<Reported>*>(user)->push_back({code, zero, line});
}

class SafeStringTest : public testing::Test {
 protected:
  // The reports since the last call, cleared.
  std::vector<Reported> Take() { return std::exchange(reports_, {}); }
  static std::vector<Reported> One(std::uint32_t code, std::uint32_t line) {
    return {{code, 0, line}};
  }

  std::vector<Reported> reports_;
  const SafeReportContext ctx_{reinterpret_cast<std::uint64_t>(&reports_), Collect};
};

TEST_F(SafeStringTest, StrCpyCopiesAndRefusesNullOrOverlap) {
  char buffer[16] = "abcd";
  char copy[8];
  EXPECT_EQ(SafeStrCpy(copy, buffer, &ctx_), copy);
  EXPECT_STREQ(copy, "abcd");
  EXPECT_EQ(SafeStrCpy(buffer, buffer, &ctx_), buffer) << "same address: nothing to copy";
  EXPECT_TRUE(Take().empty());

  EXPECT_EQ(SafeStrCpy(nullptr, "a", &ctx_), nullptr);
  EXPECT_EQ(SafeStrCpy(copy, nullptr, &ctx_), nullptr);
  EXPECT_EQ(Take(), (std::vector<Reported>{{23, 0, 74}, {23, 0, 74}}));

  // The destination inside the source's bytes (its NUL included), and the reverse.
  EXPECT_EQ(SafeStrCpy(buffer + 4, buffer, &ctx_), nullptr);
  EXPECT_EQ(SafeStrCpy(buffer, buffer + 2, &ctx_), nullptr);
  EXPECT_EQ(Take(), (std::vector<Reported>{{24, 0, 84}, {24, 0, 84}}));
  EXPECT_STREQ(buffer, "abcd") << "nothing copied after a report";

  // Right behind the NUL is no overlap.
  EXPECT_EQ(SafeStrCpy(buffer + 5, buffer, &ctx_), buffer + 5);
  EXPECT_TRUE(Take().empty());
}

TEST_F(SafeStringTest, StrNCpyPadsAndChecksOverlapOverTheCopiedBytes) {
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(SafeStrNCpy(buffer, "ab", 5, &ctx_), buffer);
  EXPECT_EQ(std::memcmp(buffer, "ab\0\0\0###", 8), 0);

  // An unterminated source is read no further than the count.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(SafeStrNCpy(buffer, unterminated, 3, &ctx_), buffer);
  EXPECT_EQ(std::memcmp(buffer, "xyz\0\0###", 8), 0);
  EXPECT_TRUE(Take().empty());

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(SafeStrNCpy(buffer, "ab", 0, &ctx_), buffer);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(SafeStrNCpy(nullptr, nullptr, 0, &ctx_), nullptr);
  EXPECT_EQ(Take(), (std::vector<Reported>{{1, 0, 125}, {1, 0, 125}}));

  EXPECT_EQ(SafeStrNCpy(nullptr, "a", 2, &ctx_), nullptr);
  EXPECT_EQ(SafeStrNCpy(buffer, nullptr, 2, &ctx_), nullptr);
  EXPECT_EQ(Take(), (std::vector<Reported>{{23, 0, 138}, {23, 0, 138}}));

  // Overlap counts min(source length + 1, count) bytes.
  char text[16] = "abcdef";
  EXPECT_EQ(SafeStrNCpy(text + 2, text, 3, &ctx_), nullptr);
  EXPECT_EQ(SafeStrNCpy(text, text, 1, &ctx_), nullptr);
  EXPECT_EQ(Take(), (std::vector<Reported>{{24, 0, 152}, {24, 0, 152}}));
  EXPECT_EQ(SafeStrNCpy(text + 3, text, 3, &ctx_), text + 3);
  EXPECT_EQ(std::memcmp(text, "abcabc", 6), 0);
  char padded[16] = "ab";
  EXPECT_EQ(SafeStrNCpy(padded + 3, padded, 6, &ctx_), padded + 3);
  EXPECT_EQ(std::memcmp(padded, "ab\0ab\0\0\0\0", 9), 0);
  // The padding may cover the source once its bytes are copied.
  char behind[16] = "___ab";
  EXPECT_EQ(SafeStrNCpy(behind, behind + 3, 6, &ctx_), behind);
  EXPECT_EQ(std::memcmp(behind, "ab\0\0\0\0", 6), 0);
  EXPECT_TRUE(Take().empty());
}

TEST_F(SafeStringTest, StrCmpReadsANullSideAsEmpty) {
  const struct {
    const char* a;
    const char* b;
    int sign;
    std::vector<Reported> reports;
  } kCases[] = {
      {"a", "a", 0, {}},
      {"a", "b", -1, {}},
      {nullptr, nullptr, 0, One(23, 239)},
      {nullptr, "", 0, One(23, 245)},
      {nullptr, "a", -1, One(23, 245)},
      {"a", nullptr, 1, One(23, 251)},
      {"", nullptr, 0, One(23, 251)},
  };
  for (const auto& c : kCases) {
    const int result = SafeStrCmp(c.a, c.b, &ctx_);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(Take(), c.reports);
  }
}

TEST_F(SafeStringTest, LengthSearchAndFillRefuseNull) {
  EXPECT_EQ(SafeStrLen("abc", &ctx_), 3u);
  const char* haystack = "find the needle";
  EXPECT_EQ(SafeStrStr(haystack, "needle", &ctx_), haystack + 9);
  EXPECT_EQ(SafeStrStr(haystack, "pin", &ctx_), nullptr);
  char buffer[4] = "abc";
  EXPECT_EQ(SafeMemSet(buffer, 'z', 2, &ctx_), buffer);
  EXPECT_STREQ(buffer, "zzc");
  EXPECT_EQ(SafeMemSet(buffer, 'y', 0, &ctx_), nullptr);
  EXPECT_EQ(SafeMemSet(nullptr, 'y', 0, &ctx_), nullptr);
  EXPECT_STREQ(buffer, "zzc");
  EXPECT_TRUE(Take().empty());

  EXPECT_EQ(SafeStrLen(nullptr, &ctx_), 0u);
  EXPECT_EQ(SafeStrStr(nullptr, "a", &ctx_), nullptr);
  EXPECT_EQ(SafeStrStr("a", nullptr, &ctx_), nullptr);
  EXPECT_EQ(SafeMemSet(nullptr, 'y', 1, &ctx_), nullptr);
  EXPECT_EQ(Take(),
            (std::vector<Reported>{{23, 0, 300}, {23, 0, 401}, {23, 0, 401}, {23, 0, 632}}));
}

TEST_F(SafeStringTest, MemCpyRefusesNullOrOverlapWithinTheCount) {
  char buffer[8] = "abcdefg";
  char copy[8] = {};
  EXPECT_EQ(SafeMemCpy(copy, buffer, 3, &ctx_), copy);
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(SafeMemCpy(nullptr, nullptr, 0, &ctx_), nullptr) << "count 0: the destination";
  EXPECT_EQ(SafeMemCpy(buffer, buffer, 4, &ctx_), buffer);
  EXPECT_EQ(SafeMemCpy(buffer + 3, buffer, 3, &ctx_), buffer + 3) << "adjacent";
  EXPECT_TRUE(Take().empty());

  EXPECT_EQ(SafeMemCpy(nullptr, buffer, 1, &ctx_), nullptr);
  EXPECT_EQ(SafeMemCpy(buffer, nullptr, 1, &ctx_), nullptr);
  EXPECT_EQ(SafeMemCpy(buffer + 2, buffer, 3, &ctx_), nullptr);
  EXPECT_EQ(SafeMemCpy(buffer, buffer + 2, 3, &ctx_), nullptr);
  EXPECT_EQ(Take(),
            (std::vector<Reported>{{23, 0, 486}, {23, 0, 486}, {24, 0, 494}, {24, 0, 494}}));
}

TEST_F(SafeStringTest, MemCmpOrdersNullFirst) {
  const struct {
    const void* a;
    const void* b;
    std::uint32_t count;
    int sign;
    std::vector<Reported> reports;
  } kCases[] = {
      {"ab", "ac", 2, -1, {}},
      {"ab", "ac", 1, 0, {}},
      {"\x80", "a", 1, 1, {}},
      {nullptr, nullptr, 0, 0, {}},
      {nullptr, nullptr, 3, 0, One(23, 575)},
      {nullptr, "a", 1, -1, One(23, 581)},
      {"a", nullptr, 1, 1, One(23, 587)},
  };
  for (const auto& c : kCases) {
    const int result = SafeMemCmp(c.a, c.b, c.count, &ctx_);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    EXPECT_EQ(Take(), c.reports);
  }
}

TEST_F(SafeStringTest, StrDupUsesThePlatformHeap) {
  char* copy = SafeStrDup("text", &ctx_);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  SafeFree(copy);
  SafeFree(nullptr);

  EXPECT_EQ(SafeStrDup(nullptr, &ctx_), nullptr);
  {
    plat::testing::HeapFailureScope no_heap(0);
    EXPECT_EQ(SafeStrDup("text", &ctx_), nullptr);
  }
  EXPECT_EQ(Take(), (std::vector<Reported>{{23, 0, 652}, {3, 0, 664}}));
}

TEST_F(SafeStringTest, WithoutAReportFunctionMisuseIsStillRefused) {
  const SafeReportContext silent{0, nullptr};
  for (const SafeReportContext* ctx : {static_cast<const SafeReportContext*>(nullptr), &silent}) {
    char buffer[8] = "abc";
    EXPECT_EQ(SafeStrCpy(buffer + 1, buffer, ctx), nullptr);
    EXPECT_EQ(SafeStrNCpy(nullptr, "a", 1, ctx), nullptr);
    EXPECT_EQ(SafeStrLen(nullptr, ctx), 0u);
    EXPECT_EQ(SafeMemCmp(nullptr, "a", 1, ctx), -1);
    EXPECT_EQ(SafeStrDup(nullptr, ctx), nullptr);
    EXPECT_STREQ(buffer, "abc");
  }
}

}  // namespace
