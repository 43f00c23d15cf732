// Strict UTF-8 <-> UTF-16 conversion, the stand-in for MultiByteToWideChar and
// WideCharToMultiByte with code page 65001 and invalid characters refused. UTF-16 text is
// char16_t throughout (wchar_t is 32 bits on Linux).
//
// Results are Windows error numbers, also left as the thread's last error on failure:
// 0 success, 87 empty input or bad arguments, 122 destination too small, 1113 invalid text
// (overlong forms, surrogates in UTF-8, values above U+10FFFF, truncated or stray bytes,
// unpaired surrogates in UTF-16).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Converts `length` bytes (a NUL among them is converted like any character). *count is
// set to the number of units the text needs; a `capacity` of 0 asks only for that count and
// writes nothing. Nothing is terminated for the caller.
std::uint32_t Utf8ToUtf16(const char* source, std::uint32_t length, char16_t* destination,
                          std::uint32_t capacity, std::uint32_t* count);
// The same in the other direction; `capacity` and *count are in bytes.
std::uint32_t Utf16ToUtf8(const char16_t* source, std::uint32_t length, char* destination,
                          std::uint32_t capacity, std::uint32_t* count);

// Whole-string forms for the platform layer; an empty input gives an empty output and 0.
std::uint32_t Utf8ToUtf16(std::string_view source, std::u16string* out);
std::uint32_t Utf16ToUtf8(std::u16string_view source, std::string* out);

}  // namespace plat
