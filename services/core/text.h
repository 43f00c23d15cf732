// String, parsing and path helpers of the plain-function layers (unit 33). Strings are
// NUL-terminated UTF-8; new strings come from the tracked heap and belong to the caller.
#pragma once

#include <cstdint>

struct ErrorRecord;

// Thin primitives: no error record; the caller passes valid arguments.

// Byte-wise comparison as unsigned bytes: -1, 0 or 1.
int PlatStrCmp(const char* a, const char* b);
// Bounded comparison; the sign as strncmp gives it.
int PlatStrNCmp(const char* a, const char* b, std::uint32_t count);
std::uint32_t PlatStrLen(const char* text);
char* PlatStrCpy(char* destination, const char* source);
// strncpy: at most `count` bytes, the rest of them zero; no NUL when the source is longer.
char* PlatStrNCpy(char* destination, const char* source, std::uint32_t count);
// The token at *cursor; the first delimiter after it becomes a NUL and *cursor moves behind
// it, or becomes null when no delimiter follows. A null *cursor yields null.
char* PlatStrSep(char** cursor, const char* delimiters);
int PlatMemCmp(const void* a, const void* b, std::uint32_t count);
void* PlatMemCpy(void* destination, const void* source, std::uint32_t count);
void* PlatMemSet(void* destination, std::uint8_t byte, std::uint32_t count);
// As PlatStrCmp, with null sorting before any string.
int PlatStrCmpSafe(const char* a, const char* b);
// Reverses the bytes of [first, end) in place.
void PlatReverseRange(char* first, char* end);

// Copies into `destination` the part of `path` up to and including its last "/" or "\"
// ("" when it has none), NUL-terminated. A directory part that does not fit in `capacity`
// bytes with its NUL is 0x72000040 (line 476), leaving "" when capacity allows; null
// arguments are 0x72000003 (line 470). Nothing is written past `capacity` bytes.
int PlatDirectoryOf(const char* path, char* destination, std::uint32_t capacity, ErrorRecord* err);

// String builders. The out string is set to null first and stays null on failure; null
// arguments are 0x72000003.

// Decimal text of `value`. *size is the capacity of `destination` on entry and the size
// needed (NUL included) on return; a capacity of 0 only asks for the size. Too small a
// capacity is 0x72000040.
int PlatIntToDecimal(char* destination, std::uint32_t* size, std::int32_t value, ErrorRecord* err);
// a + b as a new string; two empty strings give a null *out and 1.
int PlatStrConcat(const char* a, const char* b, char** out, ErrorRecord* err);
// text + decimal value, and decimal value + text, as new strings.
int PlatStrConcatInt(const char* text, std::int32_t value, char** out, ErrorRecord* err);
int PlatIntConcatStr(const char* text, std::int32_t value, char** out, ErrorRecord* err);
// Strips leading and trailing blanks and tabs. When something goes, *text is replaced by a
// new, shorter copy and the old string (from the tracked heap) is freed; otherwise *text is
// left as it is. On failure *text is unchanged.
int PlatStrTrim(char** text, ErrorRecord* err);
// A new copy of `source` (zero-filled, length + 1 bytes) in *out; null arguments give
// 0x72000003.
int PlatStrDup(const char* source, char** out, ErrorRecord* err);

// Number parsing: 0 stands for both zero and failure.

// Base 16: 1 to 8 characters, most significant first, a non-hex character counting as 0.
// Any other base: decimal, an optional leading "-", digits only, within the signed 32-bit
// range. Exactly `length` bytes are read.
std::int32_t PlatStrToIntN(const char* text, std::uint32_t length, std::int32_t base);
// PlatStrToIntN over the whole text; null gives 0.
std::int32_t PlatStrToInt(const char* text, std::int32_t base);
// _atoi64 of the C runtime: leading white space (blank, \t, \n, \v, \f, \r), an optional
// "+" or "-", then decimal digits up to the first other character; no digits give 0. A value
// beyond the signed 64-bit range stops at its limit (INT64_MAX, or INT64_MIN when negative),
// as the runtime's strtoll-style parse does. Null gives 0.
std::int64_t PlatAtoi64(const char* text);
