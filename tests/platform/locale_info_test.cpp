#include "platform/locale_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/testing.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace {

// The abbreviation of `type`, or "" when the call fails.
std::string Abbreviation(plat::Lcid locale, std::uint32_t type) {
  char16_t text[80] = {};
  const int length = plat::GetLocaleInfoW(locale, type, text, 80);
  if (length == 0) return "";
  EXPECT_EQ(text[length - 1], u'\0');
  std::string narrow;
  EXPECT_EQ(plat::Utf16ToUtf8(std::u16string_view(text), &narrow), 0u);
  return narrow;
}

class LocaleInfoTest : public ::testing::Test {
 protected:
  void TearDown() override { plat::testing::SetFakeLocaleName(nullptr); }
};

TEST_F(LocaleInfoTest, DefaultLocaleNamesMapToWindowsAbbreviations) {
  struct Case {
    const char* name;
    const char* language;  // "" when the locale has no Windows equivalent
    const char* country;
    plat::Lcid lcid;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "ENU", "USA", 0x0409},
      {"en_GB", "ENG", "GBR", 0x0809},
      {"fr_CA.ISO-8859-1", "FRC", "CAN", 0x0C0C},
      {"de_DE@euro", "DEU", "DEU", 0x0407},
      {"de_CH.utf8", "DES", "CHE", 0x0807},
      {"pt_BR.UTF-8", "PTB", "BRA", 0x0416},
      {"zh_TW.UTF-8", "CHT", "TWN", 0x0404},
      {"ja_JP.eucJP", "JPN", "JPN", 0x0411},
      {"C", "", "", plat::kLocaleInvariant},
      {"POSIX", "", "", plat::kLocaleInvariant},
      {"C.UTF-8", "", "", plat::kLocaleInvariant},
      {"en", "", "", plat::kLocaleInvariant},     // no territory
      {"xx_YY", "", "", plat::kLocaleInvariant},  // not in the table
      {"", "", "", plat::kLocaleInvariant},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::testing::SetFakeLocaleName(c.name);
    for (const plat::Lcid locale : {plat::kLocaleSystemDefault, plat::kLocaleUserDefault}) {
      EXPECT_EQ(Abbreviation(locale, plat::kLocaleSAbbrevLangName), c.language);
      EXPECT_EQ(Abbreviation(locale, plat::kLocaleSAbbrevCtryName), c.country);
    }
    if (*c.language == '\0') {
      EXPECT_EQ(win::GetLastError(), win::kInvalidParameter);
    }
    EXPECT_EQ(plat::GetSystemDefaultLCID(), c.lcid);
  }
}

TEST_F(LocaleInfoTest, AnswersAsTheWindowsCallDoes) {
  plat::testing::SetFakeLocaleName("C");
  // A locale id of the table answers whatever the default locale is.
  EXPECT_EQ(Abbreviation(0x080C, plat::kLocaleSAbbrevLangName), "FRB");
  EXPECT_EQ(Abbreviation(0x080C, plat::kLocaleSAbbrevCtryName), "BEL");
  EXPECT_EQ(Abbreviation(0x1234, plat::kLocaleSAbbrevLangName), "");
  EXPECT_EQ(win::GetLastError(), win::kInvalidParameter);

  char16_t text[4] = {};
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::kLocaleSAbbrevLangName, nullptr, 0), 4);
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::kLocaleSAbbrevLangName, text, 3), 0);
  EXPECT_EQ(win::GetLastError(), win::kInsufficientBuffer);
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::kLocaleSAbbrevLangName, text, 4), 4);
  EXPECT_EQ(std::u16string(text), u"ENU");
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, 0x1001, text, 4), 0);  // a kind not answered here
  EXPECT_EQ(win::GetLastError(), 1004u);
  EXPECT_EQ(plat::GetLocaleInfoW(0x0409, plat::kLocaleSAbbrevLangName, nullptr, 4), 0);
  EXPECT_EQ(win::GetLastError(), win::kInvalidParameter);
}

// Sets the three variables for one test and puts the caller's back.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* all, const char* ctype, const char* lang) {
    for (int i = 0; i < 3; ++i) {
      if (const char* old = ::getenv(kNames[i])) saved_[i] = old;
    }
    Set(0, all);
    Set(1, ctype);
    Set(2, lang);
  }
  ~LocaleEnvironment() {
    for (int i = 0; i < 3; ++i) Set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  static void Set(int i, const char* value) {
    if (value == nullptr) {
      ::unsetenv(kNames[i]);
    } else {
      ::setenv(kNames[i], value, 1);
    }
  }
  std::optional<std::string> saved_[3];
};

TEST_F(LocaleInfoTest, DefaultLocaleIsTheFirstSetOfLcAllLcCtypeLang) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    const char* language;
  };
  const Case cases[] = {
      {"it_IT.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ITA"},
      {"", "fr_FR.UTF-8", "de_DE.UTF-8", "FRA"},  // empty counts as unset
      {nullptr, nullptr, "de_DE.UTF-8", "DEU"},
      {nullptr, "C", "de_DE.UTF-8", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const LocaleEnvironment environment(c.all, c.ctype, c.lang);
    EXPECT_EQ(Abbreviation(plat::kLocaleSystemDefault, plat::kLocaleSAbbrevLangName), c.language);
  }
}

TEST_F(LocaleInfoTest, ThisMachine) {
  const std::string language =
      Abbreviation(plat::kLocaleSystemDefault, plat::kLocaleSAbbrevLangName);
  const std::string country =
      Abbreviation(plat::kLocaleSystemDefault, plat::kLocaleSAbbrevCtryName);
  EXPECT_EQ(language.empty(), country.empty());
  if (!language.empty()) {
    EXPECT_EQ(language.size(), 3u);
    EXPECT_EQ(country.size(), 3u);
  }
  std::printf("this machine: LCID %04x, \"%s\" \"%s\"\n", plat::GetSystemDefaultLCID(),
              language.c_str(), country.c_str());
}

}  // namespace
