// A small signed multiple-precision integer: enough to add up sizes given as decimal text of
// any length and hand the total on as big-endian bytes.
//
// Results are 0 for success, kBigIntNoMemory when storage cannot be grown (the value is then
// unchanged) and kBigIntBadArgument for a null integer or buffer, a byte count below 1, a
// radix outside 2..64 or an integer without storage (never initialised, or cleared). The
// error record is not used.
#pragma once

#include <cstdint>

inline constexpr int kBigIntNoMemory = -2;
inline constexpr int kBigIntBadArgument = -4;
// Storage grows in steps of this many digits; a new integer has exactly that many.
inline constexpr std::uint32_t kBigIntPrecision = 16;

struct BigInt {
  std::int32_t sign;        // 0 non-negative, 1 negative; zero is never negative
  std::uint32_t allocated;  // digits of storage
  std::uint32_t used;       // significant digits, at least 1
  std::uint16_t* digits;    // base 65536, least significant first; tracked heap
};

// 0 with the default precision.
int BigIntInit(BigInt* integer);
// `destination` (not yet initialised) becomes a new copy of `source`.
int BigIntInitCopy(BigInt* destination, const BigInt* source);
// Copies the value into an initialised `destination`, growing it when needed.
int BigIntCopy(const BigInt* source, BigInt* destination);
// Wipes and frees the digits; the integer must be initialised again before use.
void BigIntClear(BigInt* integer);
// Value 0; the storage is kept.
void BigIntZero(BigInt* integer);

// Unsigned big-endian bytes; the result is non-negative.
int BigIntFromBytes(BigInt* integer, const std::uint8_t* bytes, std::uint32_t count);
// Skips to the first digit of the radix or sign, takes an optional '-' or '+', then digits
// until the first character that is not one: '0'-'9', 'A'-'Z' 10-35, 'a'-'z' 36-61 (as
// upper case for a radix up to 36), '+' 62, '/' 63. No digits give 0.
int BigIntFromText(BigInt* integer, const char* text, std::int32_t radix);
// result = a + b; `result` may be `a` or `b`.
int BigIntAdd(const BigInt* a, const BigInt* b, BigInt* result);

// Bytes of the magnitude without leading zeros (1 for zero); 0 for an unusable integer.
std::uint32_t BigIntGetByteLength(const BigInt* integer);
// Writes BigIntGetByteLength bytes, most significant first; `destination` holds them.
int BigIntToBytes(const BigInt* integer, std::uint8_t* destination);
