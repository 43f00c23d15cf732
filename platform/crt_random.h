// The C runtime's srand/rand and time: one process-wide generator that steps and draws
// exactly as the runtime's does, 15 bits a draw.
#pragma once

#include <cstdint>

namespace plat {

// The largest value CrtRand returns.
inline constexpr std::uint32_t kCrtRandMax = 0x7FFF;

// Restarts the sequence at `seed`. Before the first call the sequence runs as if seeded with 1.
void CrtSrand(std::uint32_t seed);

// The next draw, 0 to kCrtRandMax.
// REQUIRES: callers serialise their use (the entry lock does); the state is not locked.
std::uint32_t CrtRand();

// The current time in whole seconds since 1970-01-01 UTC; 0 should the clock be unreadable.
std::int64_t CrtTime();

}  // namespace plat
