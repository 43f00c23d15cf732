#include "client/language.h"

#include <cstdint>

#include "services/core/text.h"

namespace {

constexpr std::uint32_t kLanguageLength = 4;

}  // namespace

bool LanguageIsValid(const char* text) {
  return text != nullptr && PlatStrLen(text) == kLanguageLength && PlatStrToInt(text, 10) != 0;
}

const char* LanguageOrDefault(const char* language) {
  if (language == nullptr) return kDefaultLanguage;
  return LanguageIsValid(language) ? language : nullptr;
}
