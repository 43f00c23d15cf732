// The system locale, the stand-in for GetLocaleInfoW and GetSystemDefaultLCID.
//
// The locale is the C library's default one: the first non-empty of LC_ALL, LC_CTYPE and
// LANG, read as language[_territory][.codeset][@modifier]. Its Windows locale id and
// three-letter abbreviations come from a small table keyed by language and territory; "C",
// "POSIX", a name without a territory and a pair not in the table have no Windows locale.
// The process's own locale (setlocale) is neither read nor changed.
#pragma once

#include <cstdint>

namespace plat {

using Lcid = std::uint32_t;

inline constexpr Lcid kLocaleSystemDefault = 0x0800;
inline constexpr Lcid kLocaleUserDefault = 0x0400;
inline constexpr Lcid kLocaleInvariant = 0x007F;

// The kinds of information GetLocaleInfoW answers here.
inline constexpr std::uint32_t kLocaleSAbbrevLangName = 0x03;  // "ENU"
inline constexpr std::uint32_t kLocaleSAbbrevCtryName = 0x07;  // "USA"

// Writes the text with its NUL into `data` and returns its length in characters, NUL
// included; a `capacity` of 0 only returns that length. 0 on failure, with the last error
// 87 when `locale` is not known here (the default locales on a machine whose locale has no
// Windows equivalent), 1004 for another `type`, 122 when `capacity` is too small.
// `locale` is kLocaleSystemDefault, kLocaleUserDefault (both the default locale) or a
// locale id of the table.
int GetLocaleInfoW(Lcid locale, std::uint32_t type, char16_t* data, int capacity);

// The default locale's id; kLocaleInvariant when it has no Windows equivalent.
Lcid GetSystemDefaultLCID();

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// Makes `name` ("fr_CA.UTF-8") the default locale instead of LC_ALL, LC_CTYPE and LANG
// (null: those again).
void SetFakeLocaleName(const char* name);

}  // namespace plat::testing
