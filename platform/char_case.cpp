#include "platform/char_case.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace plat {
namespace {

bool InBasicAlphabets(char16_t unit) {
  if (unit < 0x180) return unit != 0xB5 && unit != 0x130 && unit != 0x131 && unit != 0x17F;
  return (unit >= 0x391 && unit <= 0x3A9) || (unit >= 0x3B1 && unit <= 0x3C9) ||
         (unit >= 0x400 && unit <= 0x45F);
}

}  // namespace

char16_t TowUpper(char16_t unit) {
  if (U16_IS_SURROGATE(unit)) return unit;
  const UChar32 upper = u_toupper(static_cast<UChar32>(unit));
  return upper > 0xFFFF ? unit : static_cast<char16_t>(upper);
}

// Each case partner in these alphabets is a single unit of them.
char16_t BasicUpper(char16_t unit) {
  if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
  return InBasicAlphabets(unit) ? static_cast<char16_t>(u_toupper(unit)) : unit;
}

char16_t BasicLower(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
  return InBasicAlphabets(unit) ? static_cast<char16_t>(u_tolower(unit)) : unit;
}

}  // namespace plat
