#include "platform/locale_info.h"

#include <stdlib.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace plat {
namespace {

constexpr std::uint32_t kInvalidFlags = 1004;

struct LocaleRow {
  const char* language;   // ISO 639 code as the C library names it
  const char* territory;  // ISO 3166 code
  Lcid lcid;
  const char* language_abbreviation;
  const char* country_abbreviation;
};

constexpr LocaleRow kLocales[] = {
    {"ar", "EG", 0x0C01, "ARE", "EGY"}, {"ar", "SA", 0x0401, "ARA", "SAU"},
    {"bg", "BG", 0x0402, "BGR", "BGR"}, {"ca", "ES", 0x0403, "CAT", "ESP"},
    {"cs", "CZ", 0x0405, "CSY", "CZE"}, {"da", "DK", 0x0406, "DAN", "DNK"},
    {"de", "AT", 0x0C07, "DEA", "AUT"}, {"de", "CH", 0x0807, "DES", "CHE"},
    {"de", "DE", 0x0407, "DEU", "DEU"}, {"el", "GR", 0x0408, "ELL", "GRC"},
    {"en", "AU", 0x0C09, "ENA", "AUS"}, {"en", "CA", 0x1009, "ENC", "CAN"},
    {"en", "GB", 0x0809, "ENG", "GBR"}, {"en", "IE", 0x1809, "ENI", "IRL"},
    {"en", "IN", 0x4009, "ENN", "IND"}, {"en", "NZ", 0x1409, "ENZ", "NZL"},
    {"en", "US", 0x0409, "ENU", "USA"}, {"en", "ZA", 0x1C09, "ENS", "ZAF"},
    {"es", "AR", 0x2C0A, "ESS", "ARG"}, {"es", "ES", 0x0C0A, "ESN", "ESP"},
    {"es", "MX", 0x080A, "ESM", "MEX"}, {"et", "EE", 0x0425, "ETI", "EST"},
    {"fi", "FI", 0x040B, "FIN", "FIN"}, {"fr", "BE", 0x080C, "FRB", "BEL"},
    {"fr", "CA", 0x0C0C, "FRC", "CAN"}, {"fr", "CH", 0x100C, "FRS", "CHE"},
    {"fr", "FR", 0x040C, "FRA", "FRA"}, {"he", "IL", 0x040D, "HEB", "ISR"},
    {"hi", "IN", 0x0439, "HIN", "IND"}, {"hr", "HR", 0x041A, "HRV", "HRV"},
    {"hu", "HU", 0x040E, "HUN", "HUN"}, {"id", "ID", 0x0421, "IND", "IDN"},
    {"is", "IS", 0x040F, "ISL", "ISL"}, {"it", "CH", 0x0810, "ITS", "CHE"},
    {"it", "IT", 0x0410, "ITA", "ITA"}, {"ja", "JP", 0x0411, "JPN", "JPN"},
    {"ko", "KR", 0x0412, "KOR", "KOR"}, {"lt", "LT", 0x0427, "LTH", "LTU"},
    {"lv", "LV", 0x0426, "LVI", "LVA"}, {"nb", "NO", 0x0414, "NOR", "NOR"},
    {"nl", "BE", 0x0813, "NLB", "BEL"}, {"nl", "NL", 0x0413, "NLD", "NLD"},
    {"nn", "NO", 0x0814, "NON", "NOR"}, {"pl", "PL", 0x0415, "PLK", "POL"},
    {"pt", "BR", 0x0416, "PTB", "BRA"}, {"pt", "PT", 0x0816, "PTG", "PRT"},
    {"ro", "RO", 0x0418, "ROM", "ROU"}, {"ru", "RU", 0x0419, "RUS", "RUS"},
    {"sk", "SK", 0x041B, "SKY", "SVK"}, {"sl", "SI", 0x0424, "SLV", "SVN"},
    {"sv", "SE", 0x041D, "SVE", "SWE"}, {"th", "TH", 0x041E, "THA", "THA"},
    {"tr", "TR", 0x041F, "TRK", "TUR"}, {"uk", "UA", 0x0422, "UKR", "UKR"},
    {"vi", "VN", 0x042A, "VIT", "VNM"}, {"zh", "CN", 0x0804, "CHS", "CHN"},
    {"zh", "HK", 0x0C04, "ZHH", "HKG"}, {"zh", "SG", 0x1004, "ZHI", "SGP"},
    {"zh", "TW", 0x0404, "CHT", "TWN"},
};

std::mutex locale_mutex;
std::optional<std::string> pinned_locale_name;

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The name the C library takes its default character-type locale from.
std::string DefaultLocaleName() {
  {
    std::lock_guard<std::mutex> hold(locale_mutex);
    if (pinned_locale_name) return *pinned_locale_name;
  }
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = ::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// The row of language[_territory][.codeset][@modifier]; none without a territory.
const LocaleRow* FindRow(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  const auto underscore = name.find('_');
  if (underscore == std::string_view::npos) return nullptr;
  const std::string_view language = name.substr(0, underscore);
  const std::string_view territory = name.substr(underscore + 1);
  for (const LocaleRow& row : kLocales) {
    if (SameLetters(language, row.language) && SameLetters(territory, row.territory)) return &row;
  }
  return nullptr;
}

const LocaleRow* RowOf(Lcid locale) {
  if (locale == kLocaleSystemDefault || locale == kLocaleUserDefault) {
    return FindRow(DefaultLocaleName());
  }
  for (const LocaleRow& row : kLocales) {
    if (row.lcid == locale) return &row;
  }
  return nullptr;
}

int Fail(std::uint32_t error) {
  win::SetLastError(error);
  return 0;
}

}  // namespace

int GetLocaleInfoW(Lcid locale, std::uint32_t type, char16_t* data, int capacity) {
  if (capacity < 0 || (capacity > 0 && data == nullptr)) return Fail(win::kInvalidParameter);
  if (type != kLocaleSAbbrevLangName && type != kLocaleSAbbrevCtryName) {
    return Fail(kInvalidFlags);
  }
  const LocaleRow* row = RowOf(locale);
  if (row == nullptr) return Fail(win::kInvalidParameter);
  const std::string_view view(type == kLocaleSAbbrevLangName ? row->language_abbreviation
                                                             : row->country_abbreviation);
  const int needed = static_cast<int>(view.size()) + 1;
  if (capacity == 0) return needed;
  if (capacity < needed) return Fail(win::kInsufficientBuffer);
  for (std::size_t i = 0; i < view.size(); ++i) data[i] = static_cast<char16_t>(view[i]);
  data[view.size()] = u'\0';
  return needed;
}

Lcid GetSystemDefaultLCID() {
  const LocaleRow* row = FindRow(DefaultLocaleName());
  return row != nullptr ? row->lcid : kLocaleInvariant;
}

namespace testing {

void SetFakeLocaleName(const char* name) {
  std::lock_guard<std::mutex> hold(locale_mutex);
  if (name == nullptr) {
    pinned_locale_name.reset();
  } else {
    pinned_locale_name = name;
  }
}

}  // namespace testing
}  // namespace plat
