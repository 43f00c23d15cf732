// Copies of a few bytes, as element values and canonical pieces mostly are: fixed-size copies,
// the last one overlapping, beat a call to memcpy. Reads and writes stay within the `length`
// bytes; copies longer than `kCallAbove` bytes call memcpy.
#pragma once

#include <cstdint>
#include <cstring>

template <std::uint32_t kCallAbove>
[[gnu::always_inline]] inline void ShortCopy(std::uint8_t* to, const std::uint8_t* from,
                                             std::uint32_t length) {
  static_assert(kCallAbove >= 16);
  if (length >= 16) {
    if (length > kCallAbove) {
      std::memcpy(to, from, length);
      return;
    }
    for (std::uint32_t at = 0; at + 16 < length; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + length - 16, from + length - 16, 16);
  } else if (length >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + length - 8, from + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + length - 4, from + length - 4, 4);
  } else if (length != 0) {
    to[0] = from[0];
    to[length / 2] = from[length / 2];
    to[length - 1] = from[length - 1];
  }
}
