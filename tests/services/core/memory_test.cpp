#include "services/core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ErrCreate(&err_, 0), 1); }
  void TearDown() override { ErrDestroy(&err_); }
  ErrorRecord* err_ = nullptr;
};

int g_alloc_calls = 0;
void CountAlloc(std::uint32_t, std::uint32_t) {
  ++g_alloc_calls;
}

TEST_F(MemoryTest, ZeroSizeIsRefusedWithoutTouchingTheAllocator) {
  struct Case {
    void* (*alloc)(std::uint32_t, ErrorRecord*);
    std::uint16_t line;
  };
  for (const Case& c : {Case{MemAlloc, 38}, Case{MemAllocZero, 62}}) {
    SCOPED_TRACE(c.line);
    ErrClear(err_);
    g_alloc_calls = 0;
    TrackedHook previous = TrackedSetAllocHook(CountAlloc);
    const std::uint32_t in_use = TrackedGetBytesInUse();
    EXPECT_EQ(c.alloc(0, err_), nullptr);
    TrackedSetAllocHook(previous);
    EXPECT_EQ(g_alloc_calls, 0);
    EXPECT_EQ(TrackedGetBytesInUse(), in_use);
    EXPECT_EQ(ErrGetCode(err_), 0x72000003u);
    EXPECT_EQ(ErrGetUnit(err_), 6);
    EXPECT_EQ(ErrGetLine(err_), c.line);
  }
}

TEST_F(MemoryTest, AllocationFailureKeepsTheAllocatorsReport) {
  struct Case {
    void* (*alloc)(std::uint32_t, ErrorRecord*);
    std::uint16_t line;
  };
  for (const Case& c : {Case{MemAlloc, 6001}, Case{MemAllocZero, 6002}}) {
    SCOPED_TRACE(c.line);
    ErrClear(err_);
    void* block;
    {
      plat::testing::HeapFailureScope failing(0);
      block = c.alloc(32, err_);
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(ErrGetCode(err_), 0x73000021u);
    EXPECT_EQ(ErrGetLocation(err_), 0x4005u << 16 | c.line);
    EXPECT_EQ(err_->chain, nullptr);
  }
}

TEST_F(MemoryTest, AllocationsComeFromTheTrackedHeap) {
  void* plain = MemAlloc(12, err_);
  auto* zero = static_cast<unsigned char*>(MemAllocZero(40, err_));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(TrackedBlockSize(plain), 12u);
  EXPECT_EQ(TrackedBlockSize(zero), 40u);
  EXPECT_TRUE(std::all_of(zero, zero + 40, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(ErrGetCode(err_), 0u);
  MemFree(plain);
  MemFree(zero);
  MemFree(nullptr);
}

TEST(MemoryCopyFillTest, NullAddressesAndZeroCountsDoNothing) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  const char source[4] = {'w', 'x', 'y', 'z'};
  EXPECT_EQ(MemCopy(buffer, nullptr, 4), buffer);
  EXPECT_EQ(MemCopy(nullptr, source, 4), nullptr);
  EXPECT_EQ(MemCopy(buffer, source, 0), buffer);
  EXPECT_EQ(MemFill(nullptr, 0x55, 4), nullptr);
  EXPECT_EQ(MemFill(buffer, 0x55, 0), buffer);
  EXPECT_EQ(std::string(buffer, 4), "abcd");

  EXPECT_EQ(MemCopy(buffer, source, 3), buffer);
  EXPECT_EQ(std::string(buffer, 4), "wxyd");
  EXPECT_EQ(MemFill(buffer + 1, '-', 2), buffer + 1);
  EXPECT_EQ(std::string(buffer, 4), "w--d");
}

TEST(MemoryCompareTest, NullsAndUnsignedBytes) {
  const unsigned char low[] = {0x01, 0x02};
  const unsigned char high[] = {0xFF, 0x02};
  const unsigned char low_copy[] = {0x01, 0x02};
  struct Case {
    const void* a;
    const void* b;
    std::uint32_t count;
    int sign;
  };
  const Case cases[] = {
      {nullptr, nullptr, 5, 0}, {low, nullptr, 5, 1},  {nullptr, low, 5, -1}, {nullptr, low, 0, 0},
      {low, high, 0, 0},        {low, low_copy, 2, 0}, {low, high, 2, -1},    {high, low, 2, 1},
  };
  for (const Case& c : cases) {
    int result = MemCompare(c.a, c.b, c.count);
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << "a=" << c.a << " b=" << c.b << " count=" << c.count;
  }
}

TEST_F(MemoryTest, DupCopiesIntoANewBlock) {
  const char source[] = "key\0bytes";
  auto* copy = static_cast<char*>(MemDup(source, sizeof(source), err_));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(TrackedBlockSize(copy), sizeof(source));
  EXPECT_EQ(std::memcmp(copy, source, sizeof(source)), 0);
  MemFree(copy);
}

TEST_F(MemoryTest, DupRefusesNullSourceOrZeroCount) {
  const char source[] = "x";
  struct Case {
    const void* source;
    std::uint32_t count;
  };
  for (const Case& c : {Case{nullptr, 4}, Case{source, 0}}) {
    ErrClear(err_);
    EXPECT_EQ(MemDup(c.source, c.count, err_), nullptr);
    EXPECT_EQ(ErrGetCode(err_), 0x72000003u);
    EXPECT_EQ(ErrGetLocation(err_), 6u << 16 | 134);
  }
}

TEST_F(MemoryTest, DupReportsAnExhaustedHeap) {
  plat::testing::HeapFailureScope failing(0);
  EXPECT_EQ(MemDup("abc", 3, err_), nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0x73000021u);
}

const void* g_wiped_block = nullptr;
std::string g_bytes_at_release;
void InspectRelease(std::uint32_t, std::uint32_t size) {
  if (g_wiped_block != nullptr) {
    g_bytes_at_release.assign(static_cast<const char*>(g_wiped_block), size);
  }
}

TEST(MemoryWipeTest, WholeBlockIsOverwrittenBeforeRelease) {
  void* block = TrackedAlloc(24, nullptr);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x11, 24);
  g_wiped_block = block;
  TrackedHook previous = TrackedSetFreeHook(InspectRelease);
  MemWipeFree(block);
  MemWipeFree(nullptr);
  TrackedSetFreeHook(previous);
  g_wiped_block = nullptr;
  EXPECT_EQ(g_bytes_at_release, std::string(24, '\xAA'));
}

}  // namespace
