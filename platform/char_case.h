// Case mapping of one UTF-16 unit: the stand-in for the C runtime's towupper, and the case
// of the letters the script engine's case functions know.
//
// Letters take the simple case mapping of the Unicode character database (ICU), the same
// whatever locale the process has set; surrogate units, and letters whose other case would
// need more than one unit, come back unchanged.
#pragma once

namespace plat {

char16_t TowUpper(char16_t unit);

// The same mapping within the basic alphabets: Latin up to U+017F, the Greek letters
// U+0391-U+03A9 and U+03B1-U+03C9 and the Cyrillic letters U+0400-U+045F. Every other unit
// keeps its case, and so do the micro sign, the dotted and dotless I and the long s, whose
// other case belongs to another letter's pair (the final sigma does become a capital sigma).
char16_t BasicUpper(char16_t unit);
char16_t BasicLower(char16_t unit);

}  // namespace plat
