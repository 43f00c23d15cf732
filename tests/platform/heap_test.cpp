// The process heap under the tracked allocator: the large block it keeps for the next call.
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kLarge = std::size_t{256} << 10;

// Frees a large block filled with 0xAB and returns its address, so that the next large
// allocation it can hold reuses it.
void* FreeLarge(std::size_t size) {
  void* block = plat::HeapAlloc(size, false);
  EXPECT_NE(block, nullptr);
  std::memset(block, 0xAB, size);
  plat::HeapFree(block);
  return block;
}

bool AllZero(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(HeapTest, TheLastLargeBlockFreedServesTheNextLargeAllocation) {
  struct Case {
    const char* what;
    std::size_t size;
    bool zero;
    bool reused;
  };
  const Case cases[] = {
      {"the same size", kLarge, false, true},
      {"the same size, zero-filled", kLarge, true, true},
      {"a little less", kLarge - 1000, true, true},
      {"a third of it", kLarge / 3, false, true},
      {"much less: it would waste the block", kLarge / 8, false, false},
      {"more than it holds", 2 * kLarge, true, false},
      {"a small block", 100, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* freed = FreeLarge(kLarge);
    void* block = plat::HeapAlloc(c.size, c.zero);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block == freed, c.reused);
    if (c.zero) {
      EXPECT_TRUE(AllZero(block, c.size));
    }
    plat::HeapFree(block);
  }
}

TEST(HeapTest, AGrowingBlockMovesIntoTheKeptBlockWithItsContents) {
  void* freed = FreeLarge(kLarge);
  auto* small = static_cast<std::uint8_t*>(plat::HeapAlloc(4096, false));
  ASSERT_NE(small, nullptr);
  for (int i = 0; i < 4096; ++i) small[i] = static_cast<std::uint8_t>(i * 7);
  auto* grown = static_cast<std::uint8_t*>(plat::HeapGrow(small, kLarge - 4096, kLarge));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown, freed);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(grown[i], static_cast<std::uint8_t>(i * 7)) << i;
  plat::HeapFree(grown);
}

TEST(HeapTest, AnInjectedFailureFailsAlsoWhenABlockIsKept) {
  FreeLarge(kLarge);
  plat::testing::HeapFailureScope failing(0);
  std::uint32_t error = 0;
  EXPECT_EQ(plat::HeapAlloc(kLarge, false, &error), nullptr);
  EXPECT_EQ(error, plat::kHeapExhausted);
}

}  // namespace
