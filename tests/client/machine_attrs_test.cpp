#include "client/machine_attrs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/module_table.h"
#include "platform/registry.h"
#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tracked_text.h"

namespace {

constexpr std::uint32_t kHeapExhausted = 0x73000021;

// What the fake version call hands out, and what it was handed.
plat::OsVersionInfoExW g_version{};
plat::OsVersionInfoExW g_version_seen{};

std::int32_t FakeRtlGetVersion(plat::OsVersionInfoExW* info) {
  g_version_seen = *info;
  const std::uint32_t size = info->os_version_info_size;
  *info = g_version;
  info->os_version_info_size = size;
  return 0;
}

plat::OsVersionInfoExW Version(std::uint32_t major, std::uint32_t minor, std::uint32_t build,
                               std::uint8_t product_type, const char16_t* service_pack = u"") {
  plat::OsVersionInfoExW info{};
  info.major_version = major;
  info.minor_version = minor;
  info.build_number = build;
  info.platform_id = plat::kVerPlatformWin32Nt;
  info.product_type = product_type;
  std::u16string text(service_pack);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 128), info.csd_version);
  return info;
}

using zyk::test::Take;

// A machine of fake facts: a workstation with a version call, UTC, no locale, no browser,
// the numeric host name 192.0.2.7 and an emptied registry.
class MachineAttrsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 0), 1);
    g_version = Version(10, 0, 19045, plat::kVerNtWorkstation);
    plat::testing::RegisterFakeModule(
        "ntdll", {{"RtlGetVersion", reinterpret_cast<plat::ProcAddress>(&FakeRtlGetVersion)}});
    SetZone({"Etc/UTC", nullptr, 0, false});
    plat::testing::SetFakeLocaleName("C");
    plat::testing::SetXdgRoot(xdg_.root().c_str(), nullptr);
    plat::testing::PinHostName("192.0.2.7");
    plat::testing::RegistryClear();
  }
  void TearDown() override {
    plat::testing::ClearFakeModules();
    plat::testing::SetFakeTimeZone(nullptr);
    plat::testing::SetFakeLocaleName(nullptr);
    plat::testing::SetXdgRoot(nullptr, nullptr);
    plat::testing::PinHostName(nullptr);
    plat::testing::RegistryClear();
    ErrDestroy(&err_);
  }

  void SetZone(const plat::testing::FakeTimeZone& zone) { plat::testing::SetFakeTimeZone(&zone); }

  // MachineAttrGet's text; "(none)" when it fails, which must leave the slot empty.
  std::string Attribute(std::uint32_t index) {
    char* text = reinterpret_cast<char*>(1);
    const int result = MachineAttrGet(index, &text, err_);
    EXPECT_EQ(result == 1, text != nullptr) << index;
    return Take(text);
  }

  struct Pair {
    std::string name;
    std::string value;
    bool operator==(const Pair&) const = default;
  };
  std::vector<Pair> List(const char* language) {
    MachineAttrList* list = nullptr;
    std::uint32_t count = 99;
    EXPECT_EQ(MachineAttrListBuild(language, &list, &count, err_), 1);
    std::vector<Pair> pairs;
    if (list == nullptr) return pairs;
    EXPECT_EQ(count, list->count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* name = nullptr;
      const char* value = nullptr;
      EXPECT_EQ(GetAttributePair(list, i, &name, &value), 1);
      pairs.push_back({name, value});
    }
    EXPECT_EQ(FreeAttributeList(&list), 1);
    EXPECT_EQ(list, nullptr);
    return pairs;
  }
  static std::vector<std::string> Names(const std::vector<Pair>& pairs) {
    std::vector<std::string> names;
    for (const Pair& pair : pairs) names.push_back(pair.name);
    return names;
  }
  static bool IsSegment(const std::string& text) {
    return std::regex_match(text, std::regex("0|[1-9][0-9]{0,3}"));
  }

  zyk_test::ScratchFolder xdg_;  // no mimeapps.list: no default browser
  ErrorRecord* err_ = nullptr;
};

TEST_F(MachineAttrsTest, TimeZoneIsTheZoneKeyAndTheOffsetFromUtc) {
  struct Case {
    plat::testing::FakeTimeZone zone;
    const char* expected;
  };
  const Case cases[] = {
      {{"Asia/Kolkata", nullptr, -330, false}, "India Standard Time;GMT+5:30"},       // east
      {{"America/New_York", nullptr, 300, false}, "Eastern Standard Time;GMT-5:00"},  // west
      {{"Asia/Kathmandu", nullptr, -345, false}, "Nepal Standard Time;GMT+5:45"},
      {{"Pacific/Kiritimati", nullptr, -840, false}, "Line Islands Standard Time;GMT+14:00"},
      {{nullptr, "Newfoundland Standard Time", 210, false}, "Newfoundland Standard Time;GMT-3:30"},
      {{"Etc/UTC", nullptr, 0, false}, "UTC;GMT"},
      {{nullptr, "UTC", 30, false}, "UTC;GMT"},  // under an hour from UTC: no offset
      {{nullptr, "UTC", -30, false}, "UTC;GMT"},
      {{nullptr, "india STANDARD time", -330, false}, "India Standard Time;GMT+5:30"},
      {{nullptr, "Nowhere Standard Time", 60, false}, "Unknown"},
      {{nullptr, nullptr, 60, false}, "Unknown"},  // the zone has no Windows name
      {{nullptr, "UTC", 0, true}, "Unknown"},      // the zone cannot be read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SetZone(c.zone);
    EXPECT_EQ(Attribute(kMachineAttrTimeZone), c.expected);
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

// A REG_SZ value as .reg hex bytes: the UTF-16LE text, its NUL, then zero bytes up to `size`.
std::string PaddedStringHex(const std::string& ascii, std::size_t size) {
  std::string hex = "hex(1):";
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned byte = i % 2 == 0 && i / 2 < ascii.size() ? ascii[i / 2] : 0;
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    if (i != 0) hex += ',';
    hex += digits;
  }
  return hex;
}

TEST_F(MachineAttrsTest, TimeZoneKeyIsFoundByItsStdValue) {
  const std::string zones = std::string("[HKEY_LOCAL_MACHINE\\") + plat::kTimeZonesKey;
  // The test's keys replace the built ones; the first usable match wins.
  ASSERT_EQ(plat::testing::RegistryLoad(
                "REGEDIT4\n" + zones + "\\A Empty]\n\"std\"=\"\"\n" + zones +
                "\\B No Std]\n\"Display\"=\"Mountain Standard Time\"\n" + zones +
                "\\C Too Long]\n\"std\"=" + PaddedStringHex("Mountain Standard Time", 262) + "\n" +
                zones + "\\D Mountain]\n\"std\"=\"mountain standard time\"\n" + zones +
                "\\E Mountain Again]\n\"std\"=\"Mountain Standard Time\"\n"),
            0u);
  SetZone({nullptr, "Mountain Standard Time", 420, false});
  EXPECT_EQ(Attribute(kMachineAttrTimeZone), "D Mountain;GMT-7:00");
  SetZone({"Asia/Kolkata", nullptr, -330, false});  // the test's key holds no such zone
  EXPECT_EQ(Attribute(kMachineAttrTimeZone), "Unknown");

  // 260 bytes are still read.
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n" + zones + "\\C Just Fits]\n\"std\"=" +
                                        PaddedStringHex("India Standard Time", 260) + "\n"),
            0u);
  EXPECT_EQ(Attribute(kMachineAttrTimeZone), "C Just Fits;GMT+5:30");
}

TEST_F(MachineAttrsTest, LocaleIsLanguageThenCountry) {
  struct Case {
    const char* locale;
    const char* expected;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "ENU_USA"}, {"fr_CA", "FRC_CAN"},        {"de_AT@euro", "DEA_AUT"},
      {"C", "Unknown Locale"},    {"POSIX", "Unknown Locale"}, {"xx_YY.UTF-8", "Unknown Locale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    plat::testing::SetFakeLocaleName(c.locale);
    EXPECT_EQ(Attribute(kMachineAttrLocale), c.expected);
  }
}

TEST_F(MachineAttrsTest, VersionTextsFollowTheProductType) {
  struct Case {
    plat::OsVersionInfoExW version;
    const char* short_text;
    const char* os_version;
  };
  const Case cases[] = {
      {Version(10, 0, 19045, plat::kVerNtWorkstation), "{10.0.19045}", "Windows {w.10.0.19045}"},
      {Version(10, 0, 17763, plat::kVerNtServer), "{10.0.17763}", "Windows {s.10.0.17763}"},
      {Version(6, 3, 9600, plat::kVerNtDomainController), "{6.3.9600}", "Windows {6.3.9600}"},
      {Version(5, 2, 3790, 0), "{5.2.3790}", "Windows {5.2.3790}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os_version);
    g_version = c.version;
    char* text = nullptr;
    ASSERT_EQ(GetOsVersionShort(&text, err_), 1);
    EXPECT_EQ(Take(text), c.short_text);
    EXPECT_EQ(Attribute(kMachineAttrOsVersion), c.os_version);
  }
  // The record goes in with its size set and every other field zero.
  EXPECT_EQ(g_version_seen.os_version_info_size, sizeof(plat::OsVersionInfoExW));
  EXPECT_EQ(g_version_seen.major_version, 0u);
  EXPECT_EQ(g_version_seen.csd_version[0], u'\0');
}

TEST_F(MachineAttrsTest, DetailsCarryServicePackSuiteAndPlatform) {
  struct Case {
    plat::OsVersionInfoExW version;
    const char* expected;  // "(none)": the attribute fails
  };
  plat::OsVersionInfoExW service_pack =
      Version(6, 1, 7601, plat::kVerNtWorkstation, u"Service Pack 1");
  service_pack.service_pack_major = 1;
  service_pack.suite_mask = 0x0110;
  plat::OsVersionInfoExW full_field = Version(6, 0, 6002, plat::kVerNtServer);
  std::fill(std::begin(full_field.csd_version), std::end(full_field.csd_version), u'x');
  const Case cases[] = {
      {service_pack, "{Windows;6.1.7601;1.0;00000110;2;Service Pack 1}"},
      {Version(10, 0, 19045, plat::kVerNtWorkstation), "{Windows;10.0.19045;0.0;00000000;2;}"},
      {Version(6, 1, 7601, plat::kVerNtWorkstation, u"Paquete \u00E9"),
       "{Windows;6.1.7601;0.0;00000000;2;Paquete \xC3\xA9}"},
      {full_field, nullptr},  // filled below: 128 characters, no NUL in the field
      {Version(6, 1, 7601, plat::kVerNtWorkstation, u"bad \xD800 text"), "(none)"},
  };
  for (const Case& c : cases) {
    g_version = c.version;
    const std::string expected =
        c.expected != nullptr ? c.expected
                              : "{Windows;6.0.6002;0.0;00000000;2;" + std::string(128, 'x') + "}";
    SCOPED_TRACE(expected);
    EXPECT_EQ(Attribute(kMachineAttrOsDetails), expected);
  }
}

TEST_F(MachineAttrsTest, WithoutTheVersionCallTheFallbacksStand) {
  for (const bool ntdll_present : {true, false}) {
    SCOPED_TRACE(ntdll_present);
    plat::testing::ClearFakeModules();
    if (ntdll_present) plat::testing::RegisterFakeModule("ntdll", {});
    char* text = nullptr;
    ASSERT_EQ(GetOsVersionShort(&text, err_), 1);
    EXPECT_EQ(Take(text), "{0.0.0}");
    EXPECT_EQ(Attribute(kMachineAttrOsVersion), "Windows {0.0.0}");
    EXPECT_EQ(Attribute(kMachineAttrOsDetails), "{Windows;0.0.0;0.0;00000000;0;Unknown}");
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(MachineAttrsTest, BrowserComesFromTheStartMenuInternetKey) {
  // Neither hive has the key: the attribute fails.
  EXPECT_EQ(Attribute(kMachineAttrBrowser), "(none)");
  EXPECT_EQ(ErrGetCode(err_), 0u);

  xdg_.Write("usr/share/applications/firefox-esr.desktop", "[Desktop Entry]\n");
  xdg_.Write("home/.config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=firefox-esr.desktop\n");
  EXPECT_EQ(Attribute(kMachineAttrBrowser), "firefox-esr.desktop");
  xdg_.Write("home/.config/mimeapps.list", "");

  const std::string machine_key =
      std::string("[HKEY_LOCAL_MACHINE\\") + plat::kStartMenuInternetKey + "]\n";
  const std::string user_key =
      std::string("[HKEY_CURRENT_USER\\") + plat::kStartMenuInternetKey + "]\n";
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n" + machine_key + "@=\"Navigateur \xC3\xA9\"\n"),
            0u);
  EXPECT_EQ(Attribute(kMachineAttrBrowser), "Navigateur \xC3\xA9");
  // A user key without a default value is the answer: the machine's is not consulted.
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n" + user_key + "\"Other\"=\"x\"\n"), 0u);
  EXPECT_EQ(Attribute(kMachineAttrBrowser), "Undetermined");
  // 255 characters and the NUL fill the 512 bytes allowed; one more is too long.
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n" + user_key + "@=\"" + std::string(255, 'b') +
                                        "\"\n"),
            0u);
  EXPECT_EQ(Attribute(kMachineAttrBrowser), std::string(255, 'b'));
  ASSERT_EQ(plat::testing::RegistryLoad("REGEDIT4\n" + user_key + "@=\"" + std::string(256, 'b') +
                                        "\"\n"),
            0u);
  EXPECT_EQ(Attribute(kMachineAttrBrowser), "Undetermined");
}

TEST_F(MachineAttrsTest, SegmentIsUnpaddedBelowTenThousand) {
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) {
    char* text = nullptr;
    ASSERT_EQ(MakeSegmentValue(&text, err_), 1);
    EXPECT_EQ(TrackedBlockSize(text), 5u);
    const std::string segment = Take(text);
    EXPECT_TRUE(IsSegment(segment)) << segment;
    seen.insert(segment);
  }
  EXPECT_GT(seen.size(), 200u);  // drawn anew each time

  const plat::testing::AcquireContextFailureScope no_provider(0x80090016, false);
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(MakeSegmentValue(&text, err_), 0);
  EXPECT_EQ(text, nullptr);
}

TEST_F(MachineAttrsTest, ListHoldsTheSevenAttributesInOrder) {
  const std::vector<Pair> pairs = List("1033");
  ASSERT_EQ(pairs.size(), 7u);
  EXPECT_EQ(pairs[0], (Pair{"MACHINE_NAME", "192.0.2.7"}));
  EXPECT_EQ(pairs[1], (Pair{"MACHINE_IP", "192.0.2.7"}));
  EXPECT_EQ(pairs[2], (Pair{"OS_NAME", "WINDOWS"}));
  EXPECT_EQ(pairs[3], (Pair{"OS", "{10.0.19045}"}));
  EXPECT_EQ(pairs[4], (Pair{"OS_VERSION", "Windows {w.10.0.19045}"}));
  EXPECT_EQ(pairs[5], (Pair{"LANGUAGE", "1033"}));
  EXPECT_EQ(pairs[6].name, "SEGMENT");
  EXPECT_TRUE(IsSegment(pairs[6].value)) << pairs[6].value;
  EXPECT_EQ(ErrGetCode(err_), 0u);
}

TEST_F(MachineAttrsTest, AttributesThatCannotBeReadAreLeftOut) {
  const std::string too_long(300, 'h');  // does not fit the 254-byte host name buffer
  struct Case {
    const char* host;
    const char* language;
    bool provider;
    std::vector<std::string> names;
    const char* address;
  };
  const Case cases[] = {
      {too_long.c_str(),
       "1033",
       true,
       {"MACHINE_IP", "OS_NAME", "OS", "OS_VERSION", "LANGUAGE", "SEGMENT"},
       "127.0.0.1"},
      {"192.0.2.7",
       nullptr,
       true,
       {"MACHINE_NAME", "MACHINE_IP", "OS_NAME", "OS", "OS_VERSION", "SEGMENT"},
       "192.0.2.7"},
      {"2001:db8::5",
       "1031",
       false,
       {"MACHINE_NAME", "MACHINE_IP", "OS_NAME", "OS", "OS_VERSION", "LANGUAGE"},
       "2001:db8::5"},
      {"localhost",
       nullptr,
       false,
       {"MACHINE_NAME", "MACHINE_IP", "OS_NAME", "OS", "OS_VERSION"},
       "127.0.0.1"},  // nothing but loopback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    plat::testing::PinHostName(c.host);
    const plat::testing::AcquireContextFailureScope provider(c.provider ? 0 : 0x80090016, false);
    const std::vector<Pair> pairs = List(c.language);
    EXPECT_EQ(Names(pairs), c.names);
    for (const Pair& pair : pairs) {
      if (pair.name == "MACHINE_IP") {
        EXPECT_EQ(pair.value, c.address);
      }
    }
  }
}

TEST_F(MachineAttrsTest, FailedAllocationsLeaveOutOnlyTheirPair) {
  const std::vector<std::string> all = Names(List("1033"));
  const std::uint32_t in_use = TrackedGetBytesInUse();
  bool reached_full_list = false;
  for (long successes = 0; successes < 64 && !reached_full_list; ++successes) {
    SCOPED_TRACE(successes);
    ErrClear(err_);
    MachineAttrList* list = nullptr;
    std::uint32_t count = 99;
    int result = 0;
    {
      const plat::testing::HeapFailureScope failing(successes);
      result = MachineAttrListBuild("1033", &list, &count, err_);
    }
    if (successes == 0) {
      // The list block itself: nothing to hand out, nothing recorded.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(ErrGetCode(err_), 0u);
      continue;
    }
    ASSERT_EQ(result, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, list->count);
    reached_full_list = count == all.size();
    EXPECT_EQ(ErrGetCode(err_), reached_full_list ? 0u : kHeapExhausted);
    // The pairs kept are the full list's, in its order, with no gap after them.
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_NE(list->pairs[i].value, nullptr);
      while (at < all.size() && all[at] != list->pairs[i].name) ++at;
      EXPECT_LT(at, all.size()) << list->pairs[i].name;
    }
    for (std::uint32_t i = count; i < kMachineAttrListSize; ++i) {
      EXPECT_EQ(list->pairs[i].name, nullptr);
      EXPECT_EQ(list->pairs[i].value, nullptr);
    }
    FreeAttributeList(&list);
    EXPECT_EQ(TrackedGetBytesInUse(), in_use);
  }
  EXPECT_TRUE(reached_full_list);
}

TEST_F(MachineAttrsTest, PairsAndIndexesOutOfRangeGiveNothing) {
  MachineAttrList* list = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(MachineAttrListBuild("1033", &list, &count, err_), 1);
  const char* name = "untouched";
  const char* value = "untouched";
  EXPECT_EQ(GetAttributePair(list, count, &name, &value), 0);
  EXPECT_STREQ(name, "untouched");
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(GetAttributePair(nullptr, 0, &name, &value), 0);
  ASSERT_EQ(GetAttributePair(list, 0, &name, &value), 1);
  EXPECT_EQ(name, list->pairs[0].name);  // pointers into the list, not copies
  EXPECT_EQ(value, list->pairs[0].value);
  EXPECT_EQ(FreeAttributeList(&list), 1);
  EXPECT_EQ(FreeAttributeList(&list), 0);

  for (const std::uint32_t index : {5u, 6u, 0xFFFFFFFFu}) {
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(MachineAttrGet(index, &text, err_), 0);
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_EQ(ErrGetCode(err_), 0u);
  EXPECT_EQ(MachineAttrListBuild("1033", nullptr, &count, err_), 0);
}

TEST_F(MachineAttrsTest, PlatformAndCopies) {
  char* text = nullptr;
  ASSERT_EQ(MachineAttrGetPlatform(&text, err_), 1);
  EXPECT_EQ(Take(text), "WIN64");

  ASSERT_EQ(DupString("", &text, err_), 1);
  EXPECT_EQ(TrackedBlockSize(text), 1u);
  EXPECT_EQ(Take(text), "");
  text = reinterpret_cast<char*>(1);
  EXPECT_EQ(DupString(nullptr, &text, err_), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(DupString("x", nullptr, err_), 0);

  text = reinterpret_cast<char*>(1);
  EXPECT_EQ(WideToUtf8Dup(nullptr, &text, err_), 1);  // no text: nothing stored
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(WideToUtf8Dup(u"", &text, err_), 1);
  EXPECT_EQ(Take(text), "");
  ASSERT_EQ(WideToUtf8Dup(u"h\u00F4te \U0001F600", &text, err_), 1);
  EXPECT_EQ(Take(text), "h\xC3\xB4te \xF0\x9F\x98\x80");
  const char16_t lone_surrogate[] = {u'a', 0xDC00, 0};
  text = reinterpret_cast<char*>(1);
  EXPECT_EQ(WideToUtf8Dup(lone_surrogate, &text, err_), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ErrGetCode(err_), 0u);
  {
    const plat::testing::HeapFailureScope failing(0);
    EXPECT_EQ(WideToUtf8Dup(u"x", &text, err_), 0);
    EXPECT_EQ(DupString("x", &text, err_), 0);
  }
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ErrGetCode(err_), kHeapExhausted);
}

TEST_F(MachineAttrsTest, HostNameBytesAreIso88591) {
  plat::testing::PinHostName("h\xF4te");
  char* text = nullptr;
  ASSERT_EQ(GetHostNameAttribute(&text, err_), 1);
  EXPECT_EQ(Take(text), "h\xC3\xB4te");
  plat::testing::PinHostName(std::string(253, 'a').c_str());  // fills the buffer with its NUL
  ASSERT_EQ(GetHostNameAttribute(&text, err_), 1);
  EXPECT_EQ(Take(text), std::string(253, 'a'));
  plat::testing::PinHostName(std::string(254, 'a').c_str());
  text = reinterpret_cast<char*>(1);
  EXPECT_EQ(GetHostNameAttribute(&text, err_), 0);
  EXPECT_EQ(text, nullptr);
}

// The real machine: whatever it has is accepted; the attributes are printed.
TEST(MachineAttrsMachineTest, ThisMachine) {
  ErrorRecord* err = nullptr;
  ASSERT_EQ(ErrCreate(&err, 0), 1);
  MachineAttrList* list = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(MachineAttrListBuild("1033", &list, &count, err), 1);
  EXPECT_GE(count, 5u);  // at least the address, the OS texts and the language
  for (std::uint32_t i = 0; i < count; ++i) {
    std::printf("this machine: %s = %s\n", list->pairs[i].name, list->pairs[i].value);
  }
  FreeAttributeList(&list);
  for (std::uint32_t index = 0; index < 5; ++index) {
    char* text = nullptr;
    const int result = MachineAttrGet(index, &text, err);
    if (index < 4) {
      EXPECT_EQ(result, 1) << index;
    }
    std::printf("this machine: attribute %u = %s\n", index, Take(text).c_str());
  }
  EXPECT_EQ(ErrGetCode(err), 0u);
  ErrDestroy(&err);
}

}  // namespace
