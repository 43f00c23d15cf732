#include "platform/char_case.h"

#include <gtest/gtest.h>

namespace {

TEST(TowUpper, MapsLettersToTheirSimpleUpperCase) {
  const struct {
    char16_t unit;
    char16_t upper;
  } kCases[] = {
      {u'a', u'A'},
      {u'z', u'Z'},
      {u'A', u'A'},
      {u'0', u'0'},
      {u'_', u'_'},
      {u'\0', u'\0'},
      {u'\u00E9', u'\u00C9'},                // é
      {u'\u00FF', u'\u0178'},                // ÿ, whose upper case lies outside Latin-1
      {u'\u00DF', u'\u00DF'},                // ß has no single-unit upper case
      {u'\u0131', u'I'},                     // dotless i
      {u'\u03C3', u'\u03A3'},                // σ
      {u'\u0430', u'\u0410'},                // а
      {u'\u01C6', u'\u01C4'},                // dž
      {char16_t{0xD801}, char16_t{0xD801}},  // surrogates stay as they are
      {char16_t{0xDC28}, char16_t{0xDC28}},
      {u'\uFF41', u'\uFF21'},  // fullwidth a
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(plat::TowUpper(c.unit), c.upper) << std::hex << static_cast<unsigned>(c.unit);
  }
}

TEST(BasicCase, MapsTheLettersOfTheBasicAlphabetsAlone) {
  const struct {
    char16_t unit;
    char16_t upper;
    char16_t lower;
  } kCases[] = {
      {u'a', u'A', u'a'},
      {u'Z', u'Z', u'z'},
      {u'1', u'1', u'1'},
      {u'\u00E9', u'\u00C9', u'\u00E9'},  // é
      {u'\u00C9', u'\u00C9', u'\u00E9'},
      {u'\u00FF', u'\u0178', u'\u00FF'},  // ÿ and its capital in Latin Extended-A
      {u'\u0178', u'\u0178', u'\u00FF'},
      {u'\u00DF', u'\u00DF', u'\u00DF'},  // ß
      {u'\u0101', u'\u0100', u'\u0101'},  // ā
      {u'\u017E', u'\u017D', u'\u017E'},  // ž
      // Their other case belongs to another letter's pair.
      {u'\u00B5', u'\u00B5', u'\u00B5'},  // micro sign
      {u'\u0130', u'\u0130', u'\u0130'},  // İ
      {u'\u0131', u'\u0131', u'\u0131'},  // ı
      {u'\u017F', u'\u017F', u'\u017F'},  // long s
      {u'\u03C2', u'\u03A3', u'\u03C2'},  // final sigma
      {u'\u03A3', u'\u03A3', u'\u03C3'},
      {u'\u03AC', u'\u03AC', u'\u03AC'},  // ά, outside the basic Greek letters
      {u'\u0451', u'\u0401', u'\u0451'},  // ё
      {u'\u0400', u'\u0400', u'\u0450'},  // Ѐ
      {u'\u0463', u'\u0463', u'\u0463'},  // ѣ, outside the basic Cyrillic letters
      {u'\u01C6', u'\u01C6', u'\u01C6'},  // dž, Latin Extended-B
      {u'\uFF41', u'\uFF41', u'\uFF41'},  // fullwidth a
      {char16_t{0xD801}, char16_t{0xD801}, char16_t{0xD801}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(plat::BasicUpper(c.unit), c.upper) << std::hex << static_cast<unsigned>(c.unit);
    EXPECT_EQ(plat::BasicLower(c.unit), c.lower) << std::hex << static_cast<unsigned>(c.unit);
  }
}

}  // namespace
