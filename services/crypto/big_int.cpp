#include "services/crypto/big_int.h"

#include <cstring>

#include "services/core/tracked_alloc.h"

// Digits at and above `used` are always zero, so a digit past the value reads as 0 and a
// shrinking value needs no clean-up.

namespace {

// Keeps the block size (2 bytes a digit, plus the allocator's header) well inside 32 bits.
constexpr std::uint32_t kMaxDigits = 0x7FFFFF00;

bool Usable(const BigInt* integer) {
  return integer != nullptr && integer->digits != nullptr && integer->used >= 1 &&
         integer->used <= integer->allocated;
}

void WipeFree(std::uint16_t* digits, std::uint32_t count) {
  if (digits == nullptr) return;
  volatile std::uint16_t* p = digits;
  for (std::uint32_t i = 0; i < count; ++i) p[i] = 0;
  TrackedFree(digits);
}

std::uint16_t* NewDigits(std::uint32_t count) {
  return static_cast<std::uint16_t*>(TrackedAllocZero(count * 2, nullptr));
}

// Room for at least `digits` digits, rounded up to the precision; the value is kept.
int Grow(BigInt* integer, std::uint32_t digits) {
  if (digits <= integer->allocated) return 0;
  if (digits > kMaxDigits) return kBigIntNoMemory;
  const std::uint32_t rounded =
      (digits + kBigIntPrecision - 1) / kBigIntPrecision * kBigIntPrecision;
  std::uint16_t* grown = NewDigits(rounded);
  if (grown == nullptr) return kBigIntNoMemory;
  std::memcpy(grown, integer->digits, integer->used * 2);
  WipeFree(integer->digits, integer->allocated);
  integer->digits = grown;
  integer->allocated = rounded;
  return 0;
}

std::uint16_t DigitAt(const BigInt* integer, std::uint32_t index) {
  return index < integer->used ? integer->digits[index] : 0;
}

// Drops leading zero digits (keeping one) and clears the sign of zero.
void Trim(BigInt* integer) {
  while (integer->used > 1 && integer->digits[integer->used - 1] == 0) --integer->used;
  if (integer->used == 1 && integer->digits[0] == 0) integer->sign = 0;
}

int CompareMagnitudes(const BigInt* a, const BigInt* b) {
  if (a->used != b->used) return a->used < b->used ? -1 : 1;
  for (std::uint32_t i = a->used; i-- > 0;) {
    if (a->digits[i] != b->digits[i]) return a->digits[i] < b->digits[i] ? -1 : 1;
  }
  return 0;
}

// magnitude = magnitude * factor + addend, for small factors (a radix).
int MultiplyAddDigit(BigInt* integer, std::uint32_t factor, std::uint32_t addend) {
  std::uint32_t carry = addend;
  for (std::uint32_t i = 0; i < integer->used; ++i) {
    const std::uint32_t t = integer->digits[i] * factor + carry;
    integer->digits[i] = static_cast<std::uint16_t>(t);
    carry = t >> 16;
  }
  if (carry != 0) {
    if (const int r = Grow(integer, integer->used + 1); r != 0) return r;
    integer->digits[integer->used++] = static_cast<std::uint16_t>(carry);
  }
  Trim(integer);
  return 0;
}

// result = |large| + |small| or |large| - |small| (|large| >= |small|), digit by digit; each
// output digit is written after both inputs of its position were read, so `result` may be
// either operand.
void AddMagnitudes(const BigInt* a, const BigInt* b, BigInt* result, std::uint32_t digits) {
  std::uint32_t carry = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    const std::uint32_t t = std::uint32_t{DigitAt(a, i)} + DigitAt(b, i) + carry;
    result->digits[i] = static_cast<std::uint16_t>(t);
    carry = t >> 16;
  }
}

void SubtractMagnitudes(const BigInt* large, const BigInt* small, BigInt* result,
                        std::uint32_t digits) {
  std::uint32_t borrow = 0;
  for (std::uint32_t i = 0; i < digits; ++i) {
    const std::uint32_t subtrahend = std::uint32_t{DigitAt(small, i)} + borrow;
    const std::uint32_t minuend = DigitAt(large, i);
    borrow = minuend < subtrahend ? 1 : 0;
    result->digits[i] = static_cast<std::uint16_t>(minuend + (borrow << 16) - subtrahend);
  }
}

// The digit value of `c` in `radix`, or -1.
int DigitValue(char c, std::int32_t radix) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'A' && c <= 'Z') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'z') {
    value = radix <= 36 ? c - 'a' + 10 : c - 'a' + 36;
  } else if (c == '+') {
    value = 62;
  } else if (c == '/') {
    value = 63;
  }
  return value < radix ? value : -1;
}

// Takes over `from`'s storage into `to`, whose own storage is wiped and freed.
void TakeOver(BigInt* to, BigInt* from) {
  WipeFree(to->digits, to->allocated);
  *to = *from;
  *from = BigInt{};
}

}  // namespace

int BigIntInit(BigInt* integer) {
  if (integer == nullptr) return kBigIntBadArgument;
  std::uint16_t* digits = NewDigits(kBigIntPrecision);
  if (digits == nullptr) return kBigIntNoMemory;
  *integer = BigInt{0, kBigIntPrecision, 1, digits};
  return 0;
}

int BigIntInitCopy(BigInt* destination, const BigInt* source) {
  if (destination == nullptr || !Usable(source)) return kBigIntBadArgument;
  BigInt copy{};
  if (const int r = BigIntInit(&copy); r != 0) return r;
  if (const int r = BigIntCopy(source, &copy); r != 0) {
    BigIntClear(&copy);
    return r;
  }
  *destination = copy;
  return 0;
}

int BigIntCopy(const BigInt* source, BigInt* destination) {
  if (!Usable(source) || !Usable(destination)) return kBigIntBadArgument;
  if (source == destination) return 0;
  if (const int r = Grow(destination, source->used); r != 0) return r;
  std::memcpy(destination->digits, source->digits, source->used * 2);
  if (destination->used > source->used) {
    std::memset(destination->digits + source->used, 0, (destination->used - source->used) * 2);
  }
  destination->used = source->used;
  destination->sign = source->sign;
  return 0;
}

void BigIntClear(BigInt* integer) {
  if (integer == nullptr) return;
  WipeFree(integer->digits, integer->allocated);
  *integer = BigInt{};
}

void BigIntZero(BigInt* integer) {
  if (!Usable(integer)) return;
  std::memset(integer->digits, 0, integer->used * 2);
  integer->used = 1;
  integer->sign = 0;
}

int BigIntFromBytes(BigInt* integer, const std::uint8_t* bytes, std::uint32_t count) {
  if (!Usable(integer) || bytes == nullptr || count < 1) return kBigIntBadArgument;
  // Two bytes a digit, from the least significant end: the same as shifting in byte by byte.
  const std::uint32_t digits = count / 2 + count % 2;
  BigInt value{};
  if (digits > kMaxDigits) return kBigIntNoMemory;
  if (const int r = BigIntInit(&value); r != 0) return r;
  if (const int r = Grow(&value, digits); r != 0) {
    BigIntClear(&value);
    return r;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t position = count - 1 - i;  // byte position from the low end
    value.digits[position / 2] |= static_cast<std::uint16_t>(bytes[i] << (8 * (position % 2)));
  }
  value.used = digits;
  Trim(&value);
  TakeOver(integer, &value);
  return 0;
}

int BigIntFromText(BigInt* integer, const char* text, std::int32_t radix) {
  if (!Usable(integer) || text == nullptr || radix < 2 || radix > 64) return kBigIntBadArgument;
  const char* p = text;
  while (*p != '\0' && *p != '-' && *p != '+' && DigitValue(*p, radix) < 0) ++p;
  std::int32_t sign = 0;
  if (*p == '-' || *p == '+') {
    sign = *p == '-' ? 1 : 0;
    ++p;
  }
  BigInt value{};
  if (const int r = BigIntInit(&value); r != 0) return r;
  for (int digit = 0; (digit = DigitValue(*p, radix)) >= 0; ++p) {
    if (const int r = MultiplyAddDigit(&value, static_cast<std::uint32_t>(radix),
                                       static_cast<std::uint32_t>(digit));
        r != 0) {
      BigIntClear(&value);
      return r;
    }
  }
  value.sign = sign;
  Trim(&value);
  TakeOver(integer, &value);
  return 0;
}

int BigIntAdd(const BigInt* a, const BigInt* b, BigInt* result) {
  if (!Usable(a) || !Usable(b) || !Usable(result)) return kBigIntBadArgument;
  const std::int32_t sign_a = a->sign;
  const std::int32_t sign_b = b->sign;
  const int order = CompareMagnitudes(a, b);
  const std::uint32_t longer = a->used > b->used ? a->used : b->used;
  // One more digit for a carry; growing `result` first keeps an aliased operand readable.
  const std::uint32_t digits = longer + 1;
  if (digits > kMaxDigits) return kBigIntNoMemory;
  if (const int r = Grow(result, digits); r != 0) return r;
  const std::uint32_t old_used = result->used;
  if (sign_a == sign_b) {
    AddMagnitudes(a, b, result, digits);
    result->sign = sign_a;
  } else if (order >= 0) {
    SubtractMagnitudes(a, b, result, digits);
    result->sign = sign_a;
  } else {
    SubtractMagnitudes(b, a, result, digits);
    result->sign = sign_b;
  }
  // Digits past the new value that the old value used must read as zero again.
  for (std::uint32_t i = digits; i < old_used; ++i) result->digits[i] = 0;
  result->used = digits;
  Trim(result);
  return 0;
}

std::uint32_t BigIntGetByteLength(const BigInt* integer) {
  if (!Usable(integer)) return 0;
  const std::uint16_t top = integer->digits[integer->used - 1];
  return (integer->used - 1) * 2 + (top > 0xFF ? 2 : 1);
}

int BigIntToBytes(const BigInt* integer, std::uint8_t* destination) {
  if (!Usable(integer) || destination == nullptr) return kBigIntBadArgument;
  const std::uint32_t count = BigIntGetByteLength(integer);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t position = count - 1 - i;
    destination[i] =
        static_cast<std::uint8_t>(integer->digits[position / 2] >> (8 * (position % 2)));
  }
  return 0;
}
