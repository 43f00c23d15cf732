#include "services/core/tracked_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/testing.h"
#include "services/core/error_record.h"

namespace {

std::vector<std::pair<std::uint32_t, std::uint32_t>> g_allocs;
std::vector<std::pair<std::uint32_t, std::uint32_t>> g_frees;

void RecordAlloc(std::uint32_t serial, std::uint32_t size) {
  g_allocs.emplace_back(serial, size);
}
void RecordFree(std::uint32_t serial, std::uint32_t size) {
  g_frees.emplace_back(serial, size);
}

class TrackedHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_allocs.clear();
    g_frees.clear();
    previous_alloc_ = TrackedSetAllocHook(RecordAlloc);
    previous_free_ = TrackedSetFreeHook(RecordFree);
  }
  void TearDown() override {
    EXPECT_EQ(TrackedSetAllocHook(previous_alloc_), RecordAlloc);
    EXPECT_EQ(TrackedSetFreeHook(previous_free_), RecordFree);
  }

 private:
  TrackedHook previous_alloc_ = nullptr;
  TrackedHook previous_free_ = nullptr;
};

TEST(TrackedAllocTest, CountsBytesInUseAndKeepsPeak) {
  const std::uint32_t base = TrackedGetBytesInUse();
  const std::uint32_t peak_before = TrackedGetPeakBytes();
  void* ten = TrackedAlloc(10, nullptr);
  void* twenty = TrackedAllocZero(20, nullptr);
  ASSERT_NE(ten, nullptr);
  ASSERT_NE(twenty, nullptr);
  EXPECT_EQ(TrackedBlockSize(ten), 10u);
  EXPECT_EQ(TrackedBlockSize(twenty), 20u);
  TrackedFree(ten);
  EXPECT_EQ(TrackedGetBytesInUse(), base + 20);
  EXPECT_EQ(TrackedGetPeakBytes(), std::max(peak_before, base + 30));
  TrackedFree(twenty);
  EXPECT_EQ(TrackedGetBytesInUse(), base);
  EXPECT_EQ(TrackedGetPeakBytes(), std::max(peak_before, base + 30));
  EXPECT_EQ(TrackedBlockSize(nullptr), 0u);
}

TEST(TrackedAllocTest, ZeroFormClearsTheBlock) {
  auto* block = static_cast<unsigned char*>(TrackedAllocZero(300, nullptr));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 300, [](unsigned char b) { return b == 0; }));
  TrackedFree(block);
}

TEST_F(TrackedHooksTest, HooksSeeTheSameSerialForAllocationAndRelease) {
  void* a = TrackedAlloc(10, nullptr);
  void* b = TrackedAllocZero(20, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(g_allocs.size(), 2u);
  EXPECT_EQ(g_allocs[0].second, 10u);
  EXPECT_EQ(g_allocs[1], std::make_pair(g_allocs[0].first + 1, 20u));
  TrackedFree(b);
  TrackedFree(a);
  ASSERT_EQ(g_frees.size(), 2u);
  EXPECT_EQ(g_frees[0], g_allocs[1]);
  EXPECT_EQ(g_frees[1], g_allocs[0]);
}

TEST_F(TrackedHooksTest, FreeOfNullChangesNothing) {
  const std::uint32_t in_use = TrackedGetBytesInUse();
  TrackedFree(nullptr);
  EXPECT_EQ(TrackedGetBytesInUse(), in_use);
  EXPECT_TRUE(g_frees.empty());
}

TEST_F(TrackedHooksTest, ExhaustedHeapIsReportedAsCallout) {
  struct Case {
    const char* name;
    void* (*alloc)(std::uint32_t, ErrorRecord*);
    std::uint32_t size;
    bool inject;  // fail the platform heap; otherwise the size alone must fail
    std::uint16_t line;
  };
  const Case cases[] = {
      {"plain", TrackedAlloc, 16, true, 6001},
      {"zero", TrackedAllocZero, 16, true, 6002},
      {"plain, header overflows", TrackedAlloc, UINT32_MAX - 7, false, 6001},
      {"zero, header overflows", TrackedAllocZero, UINT32_MAX, false, 6002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorRecord* err = nullptr;
    ASSERT_EQ(ErrCreate(&err, 0), 1);
    g_allocs.clear();
    const std::uint32_t in_use = TrackedGetBytesInUse();
    void* block;
    {
      plat::testing::HeapFailureScope failing(c.inject ? 0 : -1);
      block = c.alloc(c.size, err);
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(TrackedGetBytesInUse(), in_use);
    EXPECT_EQ(ErrGetCode(err), 0x73000021u);
    EXPECT_EQ(ErrGetSubCode(err), 12u);
    EXPECT_EQ(ErrGetUnit(err), 0x4005);
    EXPECT_EQ(ErrGetLine(err), c.line);
    EXPECT_TRUE(g_allocs.empty());
    TrackedFree(block);
    ErrDestroy(&err);
  }
}

TEST_F(TrackedHooksTest, SetHookReturnsThePreviousOne) {
  EXPECT_EQ(TrackedSetAllocHook(nullptr), RecordAlloc);
  EXPECT_EQ(TrackedSetAllocHook(RecordAlloc), nullptr);
  EXPECT_EQ(TrackedSetFreeHook(nullptr), RecordFree);
  EXPECT_EQ(TrackedSetFreeHook(RecordFree), nullptr);
}

}  // namespace
