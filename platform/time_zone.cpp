/*
 * Reports the current zone's offsets and Windows name, using the C library for the time and ICU
 * for the name. A zone pinned by the test seam is looked up first, under a mutex, and answers the
 * call alone. Otherwise the offsets come from the current local time and the zone id from TZ or
 * the system's files. A name that cannot be found leaves the field empty but does not fail the
 * call.
 */
#include "platform/time_zone.h"

#include <stdlib.h>
#include <time.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <optional>

#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace plat {
namespace {

struct PinnedZone {
  std::string windows_name;
  std::int32_t bias = 0;
  bool unreadable = false;
};

std::mutex zone_mutex;
// Guarded by zone_mutex; no value means the C library's zone is used.
std::optional<PinnedZone> pinned_zone;

// "…/zoneinfo/Europe/Paris" gives "Europe/Paris"; the "posix/" and "right/" trees hold the
// same zones.
std::string IdFromZoneinfoPath(std::string_view path) {
  constexpr std::string_view kFolder = "zoneinfo/";
  const auto at = path.rfind(kFolder);
  if (at == std::string_view::npos) return {};
  std::string_view id = path.substr(at + kFolder.size());
  for (const std::string_view tree : {std::string_view("posix/"), std::string_view("right/")}) {
    if (id.substr(0, tree.size()) == tree) id.remove_prefix(tree.size());
  }
  return std::string(id);
}

// The IANA id of the zone the C library uses, as far as it can be told.
std::string CurrentZoneId() {
  if (const char* tz = ::getenv("TZ"); tz != nullptr) {
    std::string_view value(tz);
    if (value.empty()) return "UTC";  // the C library reads an empty TZ as UTC
    // ":Europe/Paris" and "Europe/Paris" name the same zone.
    if (value.front() == ':') value.remove_prefix(1);
    if (!value.empty() && value.front() == '/') return IdFromZoneinfoPath(value);
    return std::string(value);
  }
  char target[PATH_MAX];
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  // readlink writes no terminator, so the view is bounded by its result. A regular file in place
  // of the link gives -1 and falls through to the next source.
  if (length > 0) {
    std::string id = IdFromZoneinfoPath(std::string_view(target, static_cast<std::size_t>(length)));
    if (!id.empty()) return id;
  }
  // A copied /etc/localtime: Debian names the zone beside it.
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    line.erase(0, line.find_first_not_of(" \t"));
    // find_first_of gives npos when no blank follows, and erase would throw for that position; min
    // turns it into an erase of nothing at the end.
    line.erase(std::min(line.find_first_of(" \t\r"), line.size()));
    return line;
  }
  return {};
}

// Cuts the name to 31 units and a terminator. If the conversion fails the field stays as it was,
// so callers pass one that is already zeroed.
void CopyName(std::string_view utf8, char16_t (&field)[32]) {
  std::u16string wide;
  if (Utf8ToUtf16(utf8, &wide) != win::kSuccess) return;
  const std::size_t count = std::min(wide.size(), std::size(field) - 1);
  std::copy_n(wide.begin(), count, field);
  field[count] = u'\0';
}

std::uint32_t FailUnreadable(TimeZoneInformation* out) {
  *out = TimeZoneInformation{};
  win::SetLastError(win::kIoDevice);
  return kTimeZoneIdInvalid;
}

}  // namespace

std::string WindowsTimeZoneName(std::string_view iana_id) {
  std::u16string id;
  if (iana_id.empty() || Utf8ToUtf16(iana_id, &id) != win::kSuccess) return {};
  UChar name[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucal_getWindowsTimeZoneID(id.data(), static_cast<int32_t>(id.size()), name,
                                                   static_cast<int32_t>(std::size(name)), &status);
  // An id without a Windows equivalent gives length 0 and no error status. A length equal to the
  // buffer's is refused as well, since no terminator fitted.
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(std::size(name)))
    return {};
  std::string text;
  if (Utf16ToUtf8(std::u16string_view(name, static_cast<std::size_t>(length)), &text) != 0)
    return {};
  return text;
}

std::vector<std::string> WindowsTimeZoneNames() {
  // Built once, on the first call; later calls copy the finished list.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> found;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* zones = ucal_openTimeZones(&status);
    if (U_FAILURE(status) || zones == nullptr) return found;
    int32_t length = 0;
    while (const char* id = uenum_next(zones, &length, &status)) {
      if (U_FAILURE(status)) break;
      std::string name =
          WindowsTimeZoneName(std::string_view(id, static_cast<std::size_t>(length)));
      if (!name.empty()) found.push_back(std::move(name));
    }
    uenum_close(zones);
    std::sort(found.begin(), found.end());
    // Many IANA ids share one Windows name, and unique drops only neighbours, so the sort must
    // come first.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }();
  return names;
}

std::uint32_t GetTimeZoneInformation(TimeZoneInformation* out) {
  {
    std::lock_guard<std::mutex> hold(zone_mutex);
    if (pinned_zone) {
      if (pinned_zone->unreadable) return FailUnreadable(out);
      *out = TimeZoneInformation{};
      out->bias = pinned_zone->bias;
      CopyName(pinned_zone->windows_name, out->standard_name);
      return kTimeZoneIdStandard;
    }
  }
  ::tzset();
  // localtime_r need not look at TZ itself, which is why tzset runs before it.
  const time_t now = ::time(nullptr);
  tm local{};
  if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &local) == nullptr) {
    return FailUnreadable(out);
  }
  const bool daylight_now = local.tm_isdst > 0;
  // Seconds east of UTC without daylight saving; ::timezone is the latest standard offset,
  // in seconds west.
  const long standard_offset = daylight_now ? -::timezone : local.tm_gmtoff;
  *out = TimeZoneInformation{};
  // The C library counts seconds east and bias counts minutes west: 3600 gives -60.
  out->bias = static_cast<std::int32_t>(-standard_offset / 60);
  if (daylight_now) {
    // With 7200 in force and a standard offset of 3600, this gives -60.
    out->daylight_bias = static_cast<std::int32_t>(-(local.tm_gmtoff - standard_offset) / 60);
  }
  CopyName(WindowsTimeZoneName(CurrentZoneId()), out->standard_name);
  return daylight_now ? kTimeZoneIdDaylight : kTimeZoneIdStandard;
}

namespace testing {

void SetFakeTimeZone(const FakeTimeZone* zone) {
  // The new pin is built before the lock is taken, so the ICU lookup does not run under the mutex.
  std::optional<PinnedZone> pinned;
  if (zone != nullptr) {
    pinned = PinnedZone{};
    pinned->bias = zone->bias;
    pinned->unreadable = zone->unreadable;
    if (zone->iana_id != nullptr) {
      pinned->windows_name = WindowsTimeZoneName(zone->iana_id);
    } else if (zone->windows_name != nullptr) {
      pinned->windows_name = zone->windows_name;
    }
  }
  std::lock_guard<std::mutex> hold(zone_mutex);
  pinned_zone = std::move(pinned);
}

}  // namespace testing
}  // namespace plat
