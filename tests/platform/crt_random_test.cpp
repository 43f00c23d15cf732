/*
 * Checks the draws of CrtRand against fixed sequences and bounds, and CrtTime against the system
 * clock; the seed is state kept between calls, so a test that draws calls CrtSrand first.
 */
#include "platform/crt_random.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace {

// The first draws fit a state of seed * 214013 + 2531011 whose bits 16 to 30 are returned: seed 1
// gives 2745024, and 2745024 >> 16 is 41.
TEST(CrtRandom, FollowsTheRuntimeSequence) {
  const struct {
    std::uint32_t seed;
    std::array<std::uint32_t, 5> draws;
  } kCases[] = {
      {1, {41, 18467, 6334, 26500, 19169}},
      {0, {38, 7719, 21238, 2437, 8855}},
      {0xFFFFFFFF, {35, 29739, 3374, 11141, 31308}},  // the state wraps at 2^32
  };
  for (const auto& c : kCases) {
    plat::CrtSrand(c.seed);
    for (std::uint32_t expected : c.draws) EXPECT_EQ(plat::CrtRand(), expected) << c.seed;
  }
}

TEST(CrtRandom, ReseedingRestartsTheSequence) {
  plat::CrtSrand(1);
  for (int i = 0; i < 100; ++i) plat::CrtRand();
  plat::CrtSrand(1);
  EXPECT_EQ(plat::CrtRand(), 41u);
}

TEST(CrtRandom, DrawsStayWithinFifteenBits) {
  plat::CrtSrand(0x12345678);
  // Collects the bits set in the draws, since the bound alone would also pass a generator that
  // leaves some of them zero.
  std::uint32_t seen_bits = 0;
  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t draw = plat::CrtRand();
    ASSERT_LE(draw, plat::kCrtRandMax);
    seen_bits |= draw;
  }
  EXPECT_EQ(seen_bits, plat::kCrtRandMax);  // and every one of the 15 bits is used
}

TEST(CrtRandom, TimeIsWholeSecondsSinceTheEpoch) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  // Reading the clock on both sides allows for the second changing during the test.
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const std::int64_t now = plat::CrtTime();
  const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
