#include "platform/crt_random.h"

#include <time.h>

namespace plat {
namespace {

std::uint32_t crt_random_state = 1;

}  // namespace

void CrtSrand(std::uint32_t seed) {
  crt_random_state = seed;
}

std::uint32_t CrtRand() {
  // Unsigned arithmetic wraps modulo 2^32, exactly the runtime's step.
  crt_random_state = crt_random_state * 214013u + 2531011u;
  return (crt_random_state >> 16) & kCrtRandMax;
}

std::int64_t CrtTime() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace plat
