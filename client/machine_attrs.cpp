#include "client/machine_attrs.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/cryptoapi.h"
#include "platform/locale_info.h"
#include "platform/module_table.h"
#include "platform/registry.h"
#include "platform/text_codec.h"
#include "platform/time_zone.h"
#include "platform/win_error.h"
#include "platform/winsock.h"
#include "services/core/tracked_alloc.h"
#include "services/host/host_id_collectors.h"

namespace {

constexpr std::size_t kVersionTextSize = 512;
constexpr std::size_t kTimeZoneTextUnits = 260;
constexpr std::size_t kTimeZoneNameUnits = 259;
constexpr std::uint32_t kTimeZoneStdBytes = 260;
constexpr std::size_t kLocaleTextUnits = 512;
constexpr int kLocaleNameUnits = 80;
constexpr std::uint32_t kBrowserBufferBytes = 1024;
constexpr std::uint32_t kBrowserValueBytes = 512;
constexpr int kHostNameBytes = 254;

constexpr char kOsVersionShortFallback[] = "{0.0.0}";
constexpr char kOsVersionFallback[] = "Windows {0.0.0}";
constexpr char kOsDetailsFallback[] = "{Windows;0.0.0;0.0;00000000;0;Unknown}";

struct KeyCloser {
  plat::RegKey key = nullptr;
  KeyCloser() = default;
  ~KeyCloser() {
    if (key != nullptr) plat::RegCloseKey(key);
  }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;
};

// Formats into a 512-byte buffer (cut there) and copies the text at its exact length.
__attribute__((format(printf, 3, 4))) int FormatCopy(char** out, ErrorRecord* err,
                                                     const char* format, ...) {
  char text[kVersionTextSize];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return 0;
  return DupString(text, out, err);
}

// The version record through RtlGetVersion of the loaded "ntdll"; false without that entry.
bool ReadOsVersion(plat::OsVersionInfoExW* info) {
  *info = plat::OsVersionInfoExW{};
  info->os_version_info_size = sizeof *info;
  const plat::ModuleHandle ntdll = plat::GetModuleHandleW(u"ntdll");
  if (ntdll == nullptr) return false;
  const plat::ProcAddress entry = plat::GetProcAddress(ntdll, "RtlGetVersion");
  if (entry == nullptr) return false;
  reinterpret_cast<plat::RtlGetVersionFn>(entry)(info);  // the status tells nothing more
  return true;
}

int AsInt(std::uint32_t value) {
  return static_cast<int>(value);
}

char16_t FoldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameTextIgnoringCase(const char16_t* a, const char16_t* b) {
  for (; *a != u'\0' && *b != u'\0'; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

// The UTF-16LE units of a value's bytes; the buffer ends in zero bytes.
std::u16string UnitsOf(const std::uint8_t* bytes, std::uint32_t size) {
  std::u16string units;
  for (std::uint32_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == u'\0') break;
    units += unit;
  }
  return units;
}

void AppendAscii(std::u16string* text, const char* ascii) {
  for (; *ascii != '\0'; ++ascii) *text += static_cast<char16_t>(*ascii);
}

// The subkey of the Time Zones key whose "std" value is `standard_name`, as UTF-16; empty
// when none is.
std::u16string MatchingZoneKey(plat::RegKey zones, const char16_t* standard_name) {
  for (std::uint32_t index = 0;; ++index) {
    char name[kTimeZoneNameUnits * 3 + 1];
    std::uint32_t length = sizeof name;
    if (plat::RegEnumKey(zones, index, name, &length) != win::kSuccess) return {};
    std::u16string wide_name;
    if (plat::Utf8ToUtf16(std::string_view(name, length), &wide_name) != win::kSuccess ||
        wide_name.size() > kTimeZoneNameUnits) {
      return {};
    }
    KeyCloser zone;
    if (plat::RegOpenSubKey(zones, name, &zone.key) != win::kSuccess) continue;
    std::uint8_t value[kTimeZoneStdBytes + 2] = {};
    std::uint32_t size = kTimeZoneStdBytes;
    if (plat::RegQueryValue(zone.key, "std", nullptr, value, &size) != win::kSuccess) continue;
    const std::u16string std_name = UnitsOf(value, size);
    if (!std_name.empty() && standard_name[0] != u'\0' &&
        SameTextIgnoringCase(std_name.c_str(), standard_name)) {
      return wide_name;
    }
  }
}

int OsNameValue(const char*, char** out, ErrorRecord* err) {
  return DupString("WINDOWS", out, err);
}
int OsVersionValue(const char*, char** out, ErrorRecord* err) {
  return MachineAttrGet(kMachineAttrOsVersion, out, err);
}
int LanguageValue(const char* language, char** out, ErrorRecord* err) {
  return language != nullptr && DupString(language, out, err);
}
int HostNameValue(const char*, char** out, ErrorRecord* err) {
  return GetHostNameAttribute(out, err);
}
int MachineIpValue(const char*, char** out, ErrorRecord* err) {
  return GetMachineIpAttribute(out, err);
}
int OsShortValue(const char*, char** out, ErrorRecord* err) {
  return GetOsVersionShort(out, err);
}
int SegmentValue(const char*, char** out, ErrorRecord* err) {
  return MakeSegmentValue(out, err);
}

struct ListAttribute {
  const char* name;
  int (*value)(const char* language, char** out, ErrorRecord* err);
};

constexpr ListAttribute kListAttributes[kMachineAttrListSize] = {
    {"MACHINE_NAME", HostNameValue}, {"MACHINE_IP", MachineIpValue},
    {"OS_NAME", OsNameValue},        {"OS", OsShortValue},
    {"OS_VERSION", OsVersionValue},  {"LANGUAGE", LanguageValue},
    {"SEGMENT", SegmentValue},
};

int OsVersionText(char** out, ErrorRecord* err) {
  plat::OsVersionInfoExW info;
  if (!ReadOsVersion(&info)) return DupString(kOsVersionFallback, out, err);
  const int major = AsInt(info.major_version);
  const int minor = AsInt(info.minor_version);
  const int build = AsInt(info.build_number);
  switch (info.product_type) {
    case plat::kVerNtWorkstation:
      return FormatCopy(out, err, "Windows {w.%d.%d.%d}", major, minor, build);
    case plat::kVerNtServer:
      return FormatCopy(out, err, "Windows {s.%d.%d.%d}", major, minor, build);
    default:  // a domain controller
      return FormatCopy(out, err, "Windows {%d.%d.%d}", major, minor, build);
  }
}

int OsDetailsText(char** out, ErrorRecord* err) {
  plat::OsVersionInfoExW info;
  if (!ReadOsVersion(&info)) return DupString(kOsDetailsFallback, out, err);
  // The field need not hold a NUL: nothing past it is read.
  char16_t service_pack[std::size(info.csd_version) + 1] = {};
  std::memcpy(service_pack, info.csd_version, sizeof info.csd_version);
  char* service_pack_text = nullptr;
  if (!WideToUtf8Dup(service_pack, &service_pack_text, err) || service_pack_text == nullptr) {
    return 0;
  }
  const int result =
      FormatCopy(out, err, "{Windows;%d.%d.%d;%d.%d;%08x;%d;%s}", AsInt(info.major_version),
                 AsInt(info.minor_version), AsInt(info.build_number), info.service_pack_major,
                 info.service_pack_minor, static_cast<unsigned>(info.suite_mask),
                 AsInt(info.platform_id), service_pack_text);
  TrackedFree(service_pack_text);
  return result;
}

int LocaleText(char** out, ErrorRecord* err) {
  char16_t country[kLocaleNameUnits] = {};
  char16_t language[kLocaleNameUnits] = {};
  if (plat::GetLocaleInfoW(plat::kLocaleSystemDefault, plat::kLocaleSAbbrevCtryName, country,
                           kLocaleNameUnits) == 0 ||
      plat::GetLocaleInfoW(plat::kLocaleSystemDefault, plat::kLocaleSAbbrevLangName, language,
                           kLocaleNameUnits) == 0) {
    return DupString("Unknown Locale", out, err);
  }
  std::u16string text = std::u16string(language) + u"_" + country;
  if (text.size() > kLocaleTextUnits - 1) text.resize(kLocaleTextUnits - 1);
  return WideToUtf8Dup(text.c_str(), out, err);
}

int BrowserText(char** out, ErrorRecord* err) {
  KeyCloser key;
  if (plat::RegOpenKey(plat::RegHive::kCurrentUser, plat::kStartMenuInternetKey, &key.key) !=
          win::kSuccess &&
      plat::RegOpenKey(plat::RegHive::kLocalMachine, plat::kStartMenuInternetKey, &key.key) !=
          win::kSuccess) {
    return 0;
  }
  std::uint8_t value[kBrowserBufferBytes] = {};
  std::uint32_t size = kBrowserValueBytes;
  if (plat::RegQueryValue(key.key, "", nullptr, value, &size) != win::kSuccess) {
    return DupString("Undetermined", out, err);
  }
  return WideToUtf8Dup(UnitsOf(value, kBrowserBufferBytes).c_str(), out, err);
}

}  // namespace

int DupString(const char* text, char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  if (length >= 0xFFFFFFFFu) return 0;
  auto* copy = static_cast<char*>(TrackedAllocZero(static_cast<std::uint32_t>(length + 1), err));
  if (copy == nullptr) return 0;
  std::memcpy(copy, text, length);
  *out = copy;
  return 1;
}

int WideToUtf8Dup(const char16_t* text, char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (text == nullptr) return 1;
  std::size_t units = 0;
  while (text[units] != u'\0') ++units;
  if (units >= 0x7FFFFFFFu) return 0;
  // The NUL is converted too, so an empty text converts to "".
  const auto length = static_cast<std::uint32_t>(units + 1);
  std::uint32_t size = 0;
  if (plat::Utf16ToUtf8(text, length, nullptr, 0, &size) != win::kSuccess || size == 0) return 0;
  auto* copy = static_cast<char*>(TrackedAllocZero(size + 1, err));
  if (copy == nullptr) return 0;
  std::uint32_t written = 0;
  if (plat::Utf16ToUtf8(text, length, copy, size, &written) != win::kSuccess) {
    TrackedFree(copy);
    return 0;
  }
  *out = copy;
  return 1;
}

int GetHostNameAttribute(char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (plat::WsaStartup(0x0202) != 0) return 0;
  char name[kHostNameBytes] = {};
  const int result = plat::GetHostName(name, kHostNameBytes);
  plat::WsaCleanup();
  name[kHostNameBytes - 1] = '\0';
  if (result != 0 || name[0] == '\0') return 0;
  // Each byte is the ISO 8859-1 character of the same code.
  char16_t wide[kHostNameBytes] = {};
  for (int i = 0; name[i] != '\0'; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  return WideToUtf8Dup(wide, out, err);
}

int GetMachineIpAttribute(char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  std::string address = "127.0.0.1";
  try {
    const TextList ipv4 = HostIdListIpv4Addresses();
    if (!ipv4.empty()) {
      address = ipv4.front();
    } else if (const TextList ipv6 = HostIdListIpv6Addresses(); !ipv6.empty()) {
      address = ipv6.front();
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return DupString(address.c_str(), out, err);
}

int GetOsVersionShort(char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  plat::OsVersionInfoExW info;
  if (!ReadOsVersion(&info)) return DupString(kOsVersionShortFallback, out, err);
  return FormatCopy(out, err, "{%d.%d.%d}", AsInt(info.major_version), AsInt(info.minor_version),
                    AsInt(info.build_number));
}

int GetTimeZoneAttribute(char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  plat::TimeZoneInformation zone;
  if (plat::GetTimeZoneInformation(&zone) == plat::kTimeZoneIdInvalid) {
    return DupString("Unknown", out, err);
  }
  const int hours = zone.bias / 60;
  const int minutes = std::abs(zone.bias - 60 * hours);
  KeyCloser zones;
  if (plat::RegOpenKey(plat::RegHive::kLocalMachine, plat::kTimeZonesKey, &zones.key) !=
      win::kSuccess) {
    return DupString("Unknown", out, err);
  }
  std::u16string text = MatchingZoneKey(zones.key, zone.standard_name);
  if (text.empty()) return DupString("Unknown", out, err);
  AppendAscii(&text, ";GMT");
  // Less than an hour from UTC shows no offset at all.
  if (hours != 0) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "%s%d:%02d", hours < 0 ? "+" : "-", std::abs(hours),
                  minutes);
    AppendAscii(&text, offset);
  }
  if (text.size() > kTimeZoneTextUnits - 1) text.resize(kTimeZoneTextUnits - 1);
  return WideToUtf8Dup(text.c_str(), out, err);
}

int MakeSegmentValue(char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  plat::CryptProvider* provider = nullptr;
  if (!plat::CryptAcquireContextA(&provider, nullptr, nullptr, plat::kProvRsaFull,
                                  plat::kCryptVerifyContext)) {
    return 0;
  }
  std::uint8_t bytes[4] = {};
  const bool drawn = plat::CryptGenRandom(provider, sizeof bytes, bytes);
  plat::CryptReleaseContext(provider, 0);
  if (!drawn) return 0;
  const std::uint32_t number =
      (static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24) %
      10000u;
  auto* text = static_cast<char*>(TrackedAllocZero(5, err));
  if (text == nullptr) return 0;
  std::snprintf(text, 5, "%u", number);
  *out = text;
  return 1;
}

int MachineAttrGet(std::uint32_t index, char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  switch (index) {
    case kMachineAttrTimeZone:
      return GetTimeZoneAttribute(out, err);
    case kMachineAttrLocale:
      return LocaleText(out, err);
    case kMachineAttrOsVersion:
      return OsVersionText(out, err);
    case kMachineAttrOsDetails:
      return OsDetailsText(out, err);
    case kMachineAttrBrowser:
      return BrowserText(out, err);
    default:
      return 0;
  }
}

int MachineAttrGetPlatform(char** out, ErrorRecord* err) {
  return DupString("WIN64", out, err);
}

int MachineAttrListBuild(const char* language, MachineAttrList** out, std::uint32_t* count,
                         ErrorRecord* err) {
  if (out == nullptr || count == nullptr) return 0;
  *out = nullptr;
  *count = 0;
  auto* list = static_cast<MachineAttrList*>(TrackedAllocZero(sizeof(MachineAttrList), nullptr));
  if (list == nullptr) return 0;
  for (const ListAttribute& attribute : kListAttributes) {
    MachineAttrPair& pair = list->pairs[list->count];
    if (!attribute.value(language, &pair.value, err) || pair.value == nullptr) {
      TrackedFree(pair.value);
      pair.value = nullptr;
      continue;
    }
    if (!DupString(attribute.name, &pair.name, err)) {
      TrackedFree(pair.value);
      pair.value = nullptr;
      continue;
    }
    ++list->count;
  }
  *out = list;
  *count = list->count;
  return 1;
}

int FreeAttributeList(MachineAttrList** list) {
  if (list == nullptr || *list == nullptr) return 0;
  MachineAttrList* block = *list;
  const std::uint32_t count =
      block->count < kMachineAttrListSize ? block->count : kMachineAttrListSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    TrackedFree(block->pairs[i].name);
    TrackedFree(block->pairs[i].value);
  }
  TrackedFree(block);
  *list = nullptr;
  return 1;
}

int GetAttributePair(const MachineAttrList* list, std::uint32_t index, const char** name,
                     const char** value) {
  if (list == nullptr || name == nullptr || value == nullptr || index >= list->count ||
      index >= kMachineAttrListSize) {
    return 0;
  }
  *name = list->pairs[index].name;
  *value = list->pairs[index].value;
  return 1;
}
