// The machine's time zone, the stand-in for GetTimeZoneInformation, and the Windows names of
// time zones.
//
// The zone is the C library's (TZ, else /etc/localtime): `bias` is its standard offset with
// UTC = local time + bias, daylight saving left out. The zone's name is its IANA id (TZ as
// given, else the target of the /etc/localtime link below a zoneinfo folder, else
// /etc/timezone), and `standard_name` is the Windows zone name that ICU's CLDR mapping gives
// for that id; it is empty when the id is unknown or has no Windows equivalent. The
// transition dates and the daylight name are not given (they stay zero).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace plat {

struct TimeZoneInformation {
  std::int32_t bias;  // minutes
  char16_t standard_name[32];
  SystemTime standard_date;
  std::int32_t standard_bias;
  char16_t daylight_name[32];
  SystemTime daylight_date;
  std::int32_t daylight_bias;  // the current daylight offset while it is in force, else 0
};

inline constexpr std::uint32_t kTimeZoneIdUnknown = 0;
inline constexpr std::uint32_t kTimeZoneIdStandard = 1;
inline constexpr std::uint32_t kTimeZoneIdDaylight = 2;
inline constexpr std::uint32_t kTimeZoneIdInvalid = 0xFFFFFFFF;

// kTimeZoneIdDaylight while daylight saving is in force, else kTimeZoneIdStandard;
// kTimeZoneIdInvalid (last error 1117) when the local time cannot be read, with *out zeroed.
std::uint32_t GetTimeZoneInformation(TimeZoneInformation* out);

// The Windows zone name of an IANA zone id ("Asia/Kolkata" gives "India Standard Time");
// empty when there is none.
std::string WindowsTimeZoneName(std::string_view iana_id);

// Every Windows zone name that some IANA zone maps to, sorted, without duplicates.
std::vector<std::string> WindowsTimeZoneNames();

}  // namespace plat

// Test seams: production code never calls these.
namespace plat::testing {

// A time zone in place of the C library's. With `iana_id`, the Windows name is the one ICU
// maps it to; else `windows_name` is taken as it is (null: none). `bias` is in minutes, UTC =
// local time + bias. `unreadable` makes GetTimeZoneInformation fail.
struct FakeTimeZone {
  const char* iana_id;
  const char* windows_name;
  std::int32_t bias;
  bool unreadable;
};
// Null restores the C library's zone.
void SetFakeTimeZone(const FakeTimeZone* zone);

// Scope guard for SetFakeTimeZone.
class FakeTimeZoneScope {
 public:
  explicit FakeTimeZoneScope(const FakeTimeZone& zone) { SetFakeTimeZone(&zone); }
  ~FakeTimeZoneScope() { SetFakeTimeZone(nullptr); }
  FakeTimeZoneScope(const FakeTimeZoneScope&) = delete;
  FakeTimeZoneScope& operator=(const FakeTimeZoneScope&) = delete;
};

}  // namespace plat::testing
