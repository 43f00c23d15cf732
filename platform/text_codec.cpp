/*
 * Converts text between UTF-8 and UTF-16 and refuses malformed input instead of replacing it. The
 * pointer forms decode the source twice: the first pass validates all of it and counts the output,
 * the second writes once the capacity is known to suffice, so a failed call leaves the destination
 * untouched. The string forms call the pointer forms twice, first for the count and then for the
 * text. Failures also set the thread's last error; success leaves it alone.
 */
#include "platform/text_codec.h"

#include "platform/win_error.h"

namespace plat {
namespace {

// Lies above U+10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

std::uint32_t Fail(std::uint32_t error) {
  win::SetLastError(error);
  return error;
}

// Decodes one scalar value at `*pos` and advances; kInvalid for any malformed sequence.
char32_t DecodeUtf8(const unsigned char* s, std::uint32_t length, std::uint32_t* pos) {
  const unsigned char lead = s[*pos];
  if (lead < 0x80) {
    ++*pos;
    return lead;
  }
  // Lead bytes and the range of the first continuation byte that excludes overlong forms,
  // surrogates and values above U+10FFFF.
  std::uint32_t extra;
  char32_t value;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could start only overlong two-byte forms, so the range begins at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    // After E0, a byte below A0 would give a value under U+0800, which fits in two bytes; after
    // ED, one above 9F would give a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalid;
  }
  // *pos is below length on entry, so this cannot wrap. With two bytes left and lead E2, 1 < 2
  // refuses the sequence.
  if (length - *pos - 1 < extra) return kInvalid;
  for (std::uint32_t i = 1; i <= extra; ++i) {
    const unsigned char c = s[*pos + i];
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return kInvalid;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (c & 0x3F);
  }
  *pos += extra + 1;
  return value;
}

// Advances by one or two units; for an unpaired surrogate it returns kInvalid and leaves *pos
// where it was.
char32_t DecodeUtf16(const char16_t* s, std::uint32_t length, std::uint32_t* pos) {
  const char16_t unit = s[*pos];
  if (unit < 0xD800 || unit > 0xDFFF) {
    ++*pos;
    return unit;
  }
  if (unit > 0xDBFF || *pos + 1 >= length) return kInvalid;
  const char16_t trail = s[*pos + 1];
  if (trail < 0xDC00 || trail > 0xDFFF) return kInvalid;
  *pos += 2;
  // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  return 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (trail - 0xDC00);
}

// A null destination passes only with capacity 0, the request for the count.
std::uint32_t CheckArguments(const void* source, std::uint32_t length, const void* destination,
                             std::uint32_t capacity, const std::uint32_t* count) {
  if (source == nullptr || length == 0 || count == nullptr ||
      (destination == nullptr && capacity != 0)) {
    return Fail(win::kInvalidParameter);
  }
  return win::kSuccess;
}

}  // namespace

std::uint32_t Utf8ToUtf16(const char* source, std::uint32_t length, char16_t* destination,
                          std::uint32_t capacity, std::uint32_t* count) {
  if (const auto error = CheckArguments(source, length, destination, capacity, count)) {
    return error;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  std::uint32_t needed = 0;
  for (std::uint32_t pos = 0; pos < length;) {
    const char32_t c = DecodeUtf8(bytes, length, &pos);
    if (c == kInvalid) return Fail(win::kNoUnicodeTranslation);
    // The sum stays within length: a pair of units comes from four bytes, a single unit from one
    // to three.
    needed += c >= 0x10000 ? 2 : 1;
  }
  *count = needed;
  if (capacity == 0) return win::kSuccess;
  // *count is already set here, so the caller learns the size to retry with.
  if (capacity < needed) return Fail(win::kInsufficientBuffer);
  std::uint32_t out = 0;
  for (std::uint32_t pos = 0; pos < length;) {
    const char32_t c = DecodeUtf8(bytes, length, &pos);
    if (c >= 0x10000) {
      destination[out++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      destination[out++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      destination[out++] = static_cast<char16_t>(c);
    }
  }
  return win::kSuccess;
}

std::uint32_t Utf16ToUtf8(const char16_t* source, std::uint32_t length, char* destination,
                          std::uint32_t capacity, std::uint32_t* count) {
  if (const auto error = CheckArguments(source, length, destination, capacity, count)) {
    return error;
  }
  std::uint32_t needed = 0;
  for (std::uint32_t pos = 0; pos < length;) {
    const char32_t c = DecodeUtf16(source, length, &pos);
    if (c == kInvalid) return Fail(win::kNoUnicodeTranslation);
    needed += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  *count = needed;
  if (capacity == 0) return win::kSuccess;
  if (capacity < needed) return Fail(win::kInsufficientBuffer);
  std::uint32_t out = 0;
  auto put = [&](char32_t byte) { destination[out++] = static_cast<char>(byte); };
  for (std::uint32_t pos = 0; pos < length;) {
    const char32_t c = DecodeUtf16(source, length, &pos);
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      // U+00E9 becomes C3 A9.
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return win::kSuccess;
}

std::uint32_t Utf8ToUtf16(std::string_view source, std::u16string* out) {
  out->clear();
  // The pointer form rejects length 0, so empty text is answered here.
  if (source.empty()) return win::kSuccess;
  if (source.size() > UINT32_MAX) return Fail(win::kInvalidParameter);
  const auto length = static_cast<std::uint32_t>(source.size());
  std::uint32_t count = 0;
  if (const auto error = Utf8ToUtf16(source.data(), length, nullptr, 0, &count)) return error;
  out->resize(count);
  return Utf8ToUtf16(source.data(), length, out->data(), count, &count);
}

std::uint32_t Utf16ToUtf8(std::u16string_view source, std::string* out) {
  out->clear();
  if (source.empty()) return win::kSuccess;
  // The pointer form takes a 32-bit length; without this check the cast would cut a longer text.
  if (source.size() > UINT32_MAX) return Fail(win::kInvalidParameter);
  const auto length = static_cast<std::uint32_t>(source.size());
  std::uint32_t count = 0;
  if (const auto error = Utf16ToUtf8(source.data(), length, nullptr, 0, &count)) return error;
  out->resize(count);
  return Utf16ToUtf8(source.data(), length, out->data(), count, &count);
}

}  // namespace plat
