#include "platform/char_case.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace plat {

char16_t TowUpper(char16_t unit) {
  if (U16_IS_SURROGATE(unit)) return unit;
  const UChar32 upper = u_toupper(static_cast<UChar32>(unit));
  return upper > 0xFFFF ? unit : static_cast<char16_t>(upper);
}

}  // namespace plat
