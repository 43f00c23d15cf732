/*
 * Checks how the platform layer reports the machine's time zone under Windows names and biases.
 * The zone comes from the TZ variable through TzScope, from a fake zone, or from the machine
 * itself, and each time GetTimeZoneInformation has to fill the same structure. The name list
 * behind it is tested directly and again through the registry key that presents it, where the
 * number of subkeys must equal the number of names. Environment, fakes and registry are shared by
 * the whole process, so each test puts back what it changed.
 */
#include "platform/time_zone.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace {

// Reads up to the first NUL, so the text must be terminated. A failed conversion is recorded as a
// test failure and does not end the test.
std::string Narrow(const char16_t* text) {
  std::string narrow;
  EXPECT_EQ(plat::Utf16ToUtf8(std::u16string_view(text), &narrow), 0u);
  return narrow;
}

// Runs a test under another TZ and puts the caller's back afterwards.
class TzScope {
 public:
  explicit TzScope(const char* value) {
    // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", value, 1);
  }
  // An absent TZ and an empty one differ: empty means UTC, absent means the machine's default. A
  // variable that was not there is therefore removed and not set to "". The tzset call makes the C
  // library take up the restored value.
  ~TzScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TzScope(const TzScope&) = delete;
  TzScope& operator=(const TzScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(TimeZoneTest, CLibraryZonesGiveTheirStandardBiasAndWindowsName) {
  if (!std::filesystem::exists("/usr/share/zoneinfo/Asia/Kolkata")) {
    GTEST_SKIP() << "no zone files on this machine";
  }
  struct Case {
    const char* tz;
    // Minutes to add to local time to reach UTC, so zones east of Greenwich are negative: five and
    // a half hours ahead is -(5 * 60 + 30) = -330.
    std::int32_t bias;
    const char* windows_name;
  };
  const Case cases[] = {
      {"Asia/Kolkata", -330, "India Standard Time"},       // east, half an hour
      {"Asia/Kathmandu", -345, "Nepal Standard Time"},     // east, three quarters
      {"America/New_York", 300, "Eastern Standard Time"},  // west, whatever the season
      {"Australia/Adelaide", -570, "Cen. Australia Standard Time"},
      {":Europe/Paris", -60, "Romance Standard Time"},
      {"/usr/share/zoneinfo/Europe/Paris", -60, "Romance Standard Time"},
      {"Etc/UTC", 0, "UTC"},
      {"", 0, "UTC"},       // the C library reads an empty TZ as UTC
      {"XYZ-3", -180, ""},  // a rule without a zone name: no Windows name
      {"Asia/Calcutta", -330, "India Standard Time"},  // an old alias
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const TzScope tz(c.tz);
    plat::TimeZoneInformation info{};
    const std::uint32_t id = plat::GetTimeZoneInformation(&info);
    // Ends the whole test, not just this row, since an invalid id leaves nothing worth comparing.
    ASSERT_NE(id, plat::kTimeZoneIdInvalid);
    EXPECT_EQ(info.bias, c.bias);
    EXPECT_EQ(Narrow(info.standard_name), c.windows_name);
    EXPECT_EQ(info.standard_bias, 0);
    // The answer depends on the day of the run. In summer New York still has a bias of 300, and
    // the saved hour appears only in daylight_bias; rows without daylight time take the other
    // branch.
    if (id == plat::kTimeZoneIdDaylight) {
      EXPECT_LT(info.daylight_bias, 0);
    } else {
      EXPECT_EQ(id, plat::kTimeZoneIdStandard);
      EXPECT_EQ(info.daylight_bias, 0);
    }
  }
}

TEST(TimeZoneTest, FakeZonesPassThrough) {
  struct Case {
    plat::testing::FakeTimeZone zone;
    const char* windows_name;
  };
  // The first string of a zone goes through the name mapping, while the second comes back as it
  // stands. A zone that maps to nothing, or has neither string, still keeps its bias and has an
  // empty name.
  const Case cases[] = {
      {{"Asia/Kolkata", nullptr, -330, false}, "India Standard Time"},
      {{nullptr, "Newfoundland Standard Time", 210, false}, "Newfoundland Standard Time"},
      {{"Not/AZone", nullptr, 0, false}, ""},
      {{nullptr, nullptr, 60, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows_name);
    const plat::testing::FakeTimeZoneScope fake(c.zone);
    plat::TimeZoneInformation info{};
    EXPECT_EQ(plat::GetTimeZoneInformation(&info), plat::kTimeZoneIdStandard);
    EXPECT_EQ(info.bias, c.zone.bias);
    EXPECT_EQ(Narrow(info.standard_name), c.windows_name);
  }
  const plat::testing::FakeTimeZoneScope unreadable({nullptr, "UTC", 0, true});
  plat::TimeZoneInformation info{};
  // Planted so that the 0 expected below proves the failing call cleared the structure.
  info.bias = 77;
  EXPECT_EQ(plat::GetTimeZoneInformation(&info), plat::kTimeZoneIdInvalid);
  EXPECT_EQ(info.bias, 0);
  EXPECT_EQ(info.standard_name[0], u'\0');
  EXPECT_EQ(win::GetLastError(), win::kIoDevice);
}

TEST(TimeZoneTest, WindowsNamesComeFromTheMapping) {
  EXPECT_EQ(plat::WindowsTimeZoneName("America/Los_Angeles"), "Pacific Standard Time");
  // Names of this form have the POSIX sign, so GMT+5 lies five hours west of Greenwich.
  EXPECT_EQ(plat::WindowsTimeZoneName("Etc/GMT+5"), "SA Pacific Standard Time");
  EXPECT_EQ(plat::WindowsTimeZoneName(""), "");
  EXPECT_EQ(plat::WindowsTimeZoneName("Factory"), "");

  const std::vector<std::string> names = plat::WindowsTimeZoneNames();
  EXPECT_GT(names.size(), 100u);
  // Sorting comes first because the next checks rest on it: adjacent_find sees only neighbouring
  // duplicates, and binary_search needs ordered input.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  for (const char* expected : {"UTC", "India Standard Time", "Eastern Standard Time"}) {
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), expected)) << expected;
  }
  // The Windows structure holds 32 units including the terminator, which leaves 31 for the name.
  for (const std::string& name : names) EXPECT_LT(name.size(), 32u) << name;  // StandardName
}

// Clears the registry before and after each test, so keys filled by one test cannot hide the built
// zones from the next. Open remembers its keys, and TearDown closes them before clearing.
class TimeZonesKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { plat::testing::RegistryClear(); }
  void TearDown() override {
    for (plat::RegKey key : keys_) plat::RegCloseKey(key);
    plat::testing::RegistryClear();
  }
  plat::RegKey Open(plat::RegKey parent, const char* path) {
    plat::RegKey key = nullptr;
    const std::uint32_t result = parent == nullptr
                                     ? plat::RegOpenKey(plat::RegHive::kLocalMachine, path, &key)
                                     : plat::RegOpenSubKey(parent, path, &key);
    EXPECT_EQ(result, win::kSuccess) << path;
    keys_.push_back(key);
    return key;
  }
  static std::string Std(plat::RegKey zone) {
    std::uint8_t bytes[260] = {};
    std::uint32_t size = sizeof bytes;
    std::uint32_t type = 0;
    // The mark matches no zone name, so a missing value shows up in the failed comparison.
    if (plat::RegQueryValueNarrow(zone, "std", &type, bytes, &size) != win::kSuccess) return "?";
    EXPECT_EQ(type, plat::kRegSz);
    return reinterpret_cast<const char*>(bytes);
  }
  std::vector<plat::RegKey> keys_;
};

TEST_F(TimeZonesKeyTest, HoldsEveryWindowsZoneWithItsStdName) {
  const plat::RegKey zones = Open(nullptr, plat::kTimeZonesKey);
  std::uint32_t count = 0;
  ASSERT_EQ(plat::RegQueryInfoKey(zones, &count, nullptr, nullptr), win::kSuccess);
  EXPECT_EQ(count, plat::WindowsTimeZoneNames().size());
  char first[64];
  std::uint32_t length = sizeof first;
  ASSERT_EQ(plat::RegEnumKey(zones, 0, first, &length), win::kSuccess);
  EXPECT_EQ(Std(Open(zones, first)), first);
  // The lower-case path finds the key, while the value returns in its stored spelling.
  EXPECT_EQ(Std(Open(zones, "india standard time")), "India Standard Time");
  EXPECT_EQ(Std(Open(nullptr, "software\\microsoft\\windows nt\\currentversion\\time zones\\UTC")),
            "UTC");
}

TEST_F(TimeZonesKeyTest, TestFilledKeyReplacesTheBuiltOneUntilCleared) {
  const std::string own = std::string(plat::kTimeZonesKey) + "\\Test Zone";
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine, own, "std",
                             plat::RegStringValue("Test Zone"));
  std::uint32_t count = 0;
  // One value set by the test hides all the built zones, so the count is 1 and not the built
  // number plus one.
  ASSERT_EQ(plat::RegQueryInfoKey(Open(nullptr, plat::kTimeZonesKey), &count, nullptr, nullptr),
            win::kSuccess);
  EXPECT_EQ(count, 1u);
  plat::testing::RegistryClear();
  ASSERT_EQ(plat::RegQueryInfoKey(Open(nullptr, plat::kTimeZonesKey), &count, nullptr, nullptr),
            win::kSuccess);
  EXPECT_GT(count, 100u);
}

TEST(TimeZoneMachineTest, ThisMachineHasAZone) {
  plat::TimeZoneInformation info{};
  ASSERT_NE(plat::GetTimeZoneInformation(&info), plat::kTimeZoneIdInvalid);
  // Civil time runs from 14 hours ahead of UTC (-840) to 12 hours behind it (720).
  EXPECT_GE(info.bias, -14 * 60);
  EXPECT_LE(info.bias, 12 * 60);
  std::printf("this machine: bias %d, Windows zone \"%s\"\n", info.bias,
              Narrow(info.standard_name).c_str());
}

}  // namespace
