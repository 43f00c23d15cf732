// The language rule of a product: four characters that read as a non-zero decimal number
// ("1033", "0409"); a product without a language has "1033". Kept below the product, so that
// the profile's defaults take a product's language as the product's getter gives it.
#pragma once

inline constexpr char kDefaultLanguage[] = "1033";

// True when `text` keeps the rule; false for null.
bool LanguageIsValid(const char* text);
// `language` when it keeps the rule, kDefaultLanguage for null, null when it breaks the rule.
const char* LanguageOrDefault(const char* language);
