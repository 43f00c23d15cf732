#include "services/core/text.h"

#include <cstring>

#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/hex_digits.h"
#include "services/core/memory.h"

namespace {

constexpr std::uint32_t kDecimalCapacity = 12;  // "-2147483648" and its NUL

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Writes the decimal text and its NUL into `buffer`; returns the length without the NUL.
std::uint32_t FormatDecimal(std::int32_t value, char (&buffer)[kDecimalCapacity]) {
  // Unsigned arithmetic keeps the most negative value representable.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  char digits[kDecimalCapacity];
  std::uint32_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::uint32_t length = 0;
  if (value < 0) buffer[length++] = '-';
  while (count > 0) buffer[length++] = digits[--count];
  buffer[length] = '\0';
  return length;
}

// A new string of the two parts; null in *out when both are empty.
int NewConcatenation(const char* a, std::uint32_t a_length, const char* b, std::uint32_t b_length,
                     char** out, ErrorRecord* err) {
  if (a_length == 0 && b_length == 0) return 1;
  auto* text = static_cast<char*>(MemAllocZero(a_length + b_length + 1, err));
  if (text == nullptr) return 0;
  std::memcpy(text, a, a_length);
  std::memcpy(text + a_length, b, b_length);
  *out = text;
  return 1;
}

}  // namespace

int PlatStrCmp(const char* a, const char* b) {
  const int result = std::strcmp(a, b);  // compares as unsigned char
  return (result > 0) - (result < 0);
}

int PlatStrNCmp(const char* a, const char* b, std::uint32_t count) {
  return std::strncmp(a, b, count);
}

std::uint32_t PlatStrLen(const char* text) {
  return static_cast<std::uint32_t>(std::strlen(text));
}

char* PlatStrCpy(char* destination, const char* source) {
  return std::strcpy(destination, source);
}

char* PlatStrNCpy(char* destination, const char* source, std::uint32_t count) {
  return std::strncpy(destination, source, count);
}

char* PlatStrSep(char** cursor, const char* delimiters) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* token = *cursor;
  char* end = token + std::strcspn(token, delimiters);
  if (*end == '\0') {
    *cursor = nullptr;
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return token;
}

int PlatMemCmp(const void* a, const void* b, std::uint32_t count) {
  return std::memcmp(a, b, count);
}

void* PlatMemCpy(void* destination, const void* source, std::uint32_t count) {
  return std::memcpy(destination, source, count);
}

void* PlatMemSet(void* destination, std::uint8_t byte, std::uint32_t count) {
  return std::memset(destination, byte, count);
}

int PlatStrCmpSafe(const char* a, const char* b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  return PlatStrCmp(a, b);
}

void PlatReverseRange(char* first, char* end) {
  while (first < end) {
    --end;
    const char c = *first;
    *first++ = *end;
    *end = c;
  }
}

int PlatDirectoryOf(const char* path, char* destination, std::uint32_t capacity, ErrorRecord* err) {
  if (path == nullptr || destination == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 470);
  }
  std::uint32_t length = 0;  // of the directory part, its last separator included
  for (std::uint32_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\') length = i + 1;
  }
  if (length >= capacity) {
    if (capacity > 0) destination[0] = '\0';
    return ErrSet(err, err::kBufferTooSmall, 0, unit::kText, 476);
  }
  std::memcpy(destination, path, length);
  destination[length] = '\0';
  return 1;
}

int PlatIntToDecimal(char* destination, std::uint32_t* size, std::int32_t value, ErrorRecord* err) {
  if (size == nullptr || (destination == nullptr && *size != 0)) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 187);
  }
  char text[kDecimalCapacity];
  const std::uint32_t needed = FormatDecimal(value, text) + 1;
  const std::uint32_t capacity = *size;
  *size = needed;
  if (capacity == 0) return 1;
  if (capacity < needed) return ErrSet(err, err::kBufferTooSmall, 0, unit::kText, 211);
  std::memcpy(destination, text, needed);
  return 1;
}

int PlatStrConcat(const char* a, const char* b, char** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (a == nullptr || b == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 270);
  }
  return NewConcatenation(a, PlatStrLen(a), b, PlatStrLen(b), out, err);
}

int PlatStrConcatInt(const char* text, std::int32_t value, char** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 327);
  }
  char number[kDecimalCapacity];
  const std::uint32_t length = FormatDecimal(value, number);
  return NewConcatenation(text, PlatStrLen(text), number, length, out, err);
}

int PlatIntConcatStr(const char* text, std::int32_t value, char** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 367);
  }
  char number[kDecimalCapacity];
  const std::uint32_t length = FormatDecimal(value, number);
  return NewConcatenation(number, length, text, PlatStrLen(text), out, err);
}

int PlatStrTrim(char** text, ErrorRecord* err) {
  if (text == nullptr || *text == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 430);
  }
  const char* old = *text;
  const std::uint32_t length = PlatStrLen(old);
  std::uint32_t first = 0;
  while (first < length && IsBlank(old[first])) ++first;
  std::uint32_t end = length;
  while (end > first && IsBlank(old[end - 1])) --end;
  if (first == 0 && end == length) return 1;
  auto* trimmed = static_cast<char*>(MemAllocZero(end - first + 1, err));
  if (trimmed == nullptr) return 0;
  std::memcpy(trimmed, old + first, end - first);
  MemFree(*text);
  *text = trimmed;
  return 1;
}

int PlatStrDup(const char* source, char** out, ErrorRecord* err) {
  if (out != nullptr) *out = nullptr;
  if (source == nullptr || out == nullptr) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kText, 34);
  }
  const std::uint32_t length = PlatStrLen(source);
  auto* copy = static_cast<char*>(MemAllocZero(length + 1, err));
  if (copy == nullptr) return 0;
  std::memcpy(copy, source, length);
  *out = copy;
  return 1;
}

std::int32_t PlatStrToIntN(const char* text, std::uint32_t length, std::int32_t base) {
  if (text == nullptr || length == 0) return 0;
  if (base == 16) {
    if (length > 8) return 0;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < length; ++i) value = value << 4 | HexDigitValue(text[i]);
    return static_cast<std::int32_t>(value);
  }
  const bool negative = text[0] == '-';
  const char* digits = negative ? text + 1 : text;
  const std::uint32_t count = negative ? length - 1 : length;
  if (count == 0 || count > 10) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
  }
  if (count == 10 && std::memcmp(digits, negative ? "2147483648" : "2147483647", 10) > 0) {
    return 0;
  }
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < count; ++i) value = value * 10 + (digits[i] - '0');
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::int32_t PlatStrToInt(const char* text, std::int32_t base) {
  if (text == nullptr) return 0;
  return PlatStrToIntN(text, PlatStrLen(text), base);
}

std::int64_t PlatAtoi64(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // The magnitude is gathered in unsigned arithmetic, so INT64_MIN needs no special case.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  bool saturated = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const auto digit = static_cast<std::uint64_t>(*text - '0');
    if (saturated || magnitude > (limit - digit) / 10) {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (saturated) magnitude = limit;
  return negative ? static_cast<std::int64_t>(0u - magnitude)
                  : static_cast<std::int64_t>(magnitude);
}
