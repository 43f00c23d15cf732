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

}  // namespace
