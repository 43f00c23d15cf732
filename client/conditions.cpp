#include "client/conditions.h"

#include <cstring>

#include "client/machine_attrs.h"
#include "client/product.h"
#include "client/profile.h"
#include "platform/byte_source.h"
#include "platform/char_case.h"
#include "platform/file_time.h"
#include "platform/file_version.h"
#include "platform/known_folders.h"
#include "platform/module_table.h"
#include "platform/registry.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "services/core/text.h"
#include "services/core/tracked_alloc.h"
#include "services/store/store_io.h"

namespace {

// A text of the tracked heap, freed on every way out.
template <typename Unit>
struct Owned {
  Unit* text = nullptr;
  Owned() = default;
  ~Owned() { TrackedFree(text); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

struct KeyHolder {
  plat::RegKey key = nullptr;
  KeyHolder() = default;
  ~KeyHolder() {
    if (key != nullptr) plat::RegCloseKey(key);
  }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
};

// A module loaded for one evaluation and freed with it.
struct LibraryHolder {
  plat::ModuleHandle module = nullptr;
  LibraryHolder() = default;
  ~LibraryHolder() {
    if (module != nullptr) plat::FreeLibrary(module);
  }
  LibraryHolder(const LibraryHolder&) = delete;
  LibraryHolder& operator=(const LibraryHolder&) = delete;
};

// Lengths above this are refused before any conversion, so every count fits the codec.
constexpr std::size_t kTextLimit = 0x7FFFFFF0;

bool Empty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

std::size_t Units(const char16_t* text) {
  std::size_t count = 0;
  while (text[count] != u'\0') ++count;
  return count;
}

// A new NUL-terminated UTF-16 copy of a UTF-8 text; false when it is not valid UTF-8.
bool ToWide(const char* text, Owned<char16_t>* out) {
  const std::size_t length = std::strlen(text);
  if (length > kTextLimit) return false;
  std::uint32_t count = 0;
  if (length != 0 &&
      plat::Utf8ToUtf16(text, static_cast<std::uint32_t>(length), nullptr, 0, &count) != 0) {
    return false;
  }
  out->text = static_cast<char16_t*>(TrackedAllocZero((count + 1) * 2, nullptr));
  if (out->text == nullptr) return false;
  std::uint32_t written = 0;
  return length == 0 || (plat::Utf8ToUtf16(text, static_cast<std::uint32_t>(length), out->text,
                                           count, &written) == 0 &&
                         written == count);
}

// A new NUL-terminated UTF-8 copy of `length` UTF-16 units; false when they are not valid.
bool ToNarrow(const char16_t* text, std::size_t length, Owned<char>* out) {
  if (length > kTextLimit) return false;
  std::uint32_t count = 0;
  if (length != 0 &&
      plat::Utf16ToUtf8(text, static_cast<std::uint32_t>(length), nullptr, 0, &count) != 0) {
    return false;
  }
  out->text = static_cast<char*>(TrackedAllocZero(count + 1, nullptr));
  if (out->text == nullptr) return false;
  std::uint32_t written = 0;
  return length == 0 || (plat::Utf16ToUtf8(text, static_cast<std::uint32_t>(length), out->text,
                                           count, &written) == 0 &&
                         written == count);
}

// UTF-8 to UTF-16, towupper on every unit, back to UTF-8.
bool ToUpperUtf8(const char* text, Owned<char>* out) {
  Owned<char16_t> wide;
  if (!ToWide(text, &wide)) return false;
  const std::size_t length = Units(wide.text);
  for (std::size_t i = 0; i < length; ++i) wide.text[i] = plat::TowUpper(wide.text[i]);
  return ToNarrow(wide.text, length, out);
}

// The common case without conversions: an ASCII text shorter than kShortText, upper-cased
// into `out` as ToUpperUtf8 would (towupper maps only a-z within ASCII). False for any
// other text, which takes the conversions.
constexpr std::size_t kShortText = 256;
bool UpperShortAscii(const char* text, char (&out)[kShortText]) {
  std::size_t i = 0;
  for (; text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || i + 1 == kShortText) return false;
    out[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  out[i] = '\0';
  return true;
}

// Blanks and tabs, an optional sign, then decimal digits only; a sign alone reads as 0.
bool ReadNumeric(const char* text, std::int32_t* value) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '\0') return false;
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  std::int64_t magnitude = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    // Saturates: past the 32-bit range the order of the numbers is kept.
    if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*text - '0');
  }
  if (negative) {
    *value =
        magnitude > std::int64_t{INT32_MAX} + 1 ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
  } else {
    *value = magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
  }
  return true;
}

template <typename T>
int Order(std::uint32_t op, T actual, T expected) {
  switch (op) {
    case cond_op::kNumberGreater:
    case cond_op::kTextGreater:
      return actual > expected;
    case cond_op::kNumberGreaterOrEqual:
    case cond_op::kTextGreaterOrEqual:
      return actual >= expected;
    case cond_op::kNumberLess:
    case cond_op::kTextLess:
      return actual < expected;
    case cond_op::kNumberLessOrEqual:
    case cond_op::kTextLessOrEqual:
      return actual <= expected;
    default:
      return 0;
  }
}

// ---- Registry ----------------------------------------------------------------------------

struct RegistryRoot {
  const char* name;
  std::size_t length;
  bool emulated;  // the emulated registry has this hive
  plat::RegHive hive;
};

constexpr RegistryRoot kRegistryRoots[] = {
    {"HKCR", 4, true, plat::RegHive::kClassesRoot},
    {"HKCU", 4, true, plat::RegHive::kCurrentUser},
    {"HKLM", 4, true, plat::RegHive::kLocalMachine},
    {"HKU", 3, true, plat::RegHive::kUsers},
    {"HKPD", 4, false, plat::RegHive::kLocalMachine},
    {"HKCC", 4, false, plat::RegHive::kLocalMachine},
};

// What ToWide accepts, without making the copy.
bool ValidUtf8(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length > kTextLimit) return false;
  std::uint32_t count = 0;
  return length == 0 ||
         plat::Utf8ToUtf16(text, static_cast<std::uint32_t>(length), nullptr, 0, &count) == 0;
}

// Opens the key a "ROOT\subkey" path names for reading.
bool OpenRegistryPath(const char* path, KeyHolder* key) {
  if (path == nullptr) return false;
  const RegistryRoot* root = nullptr;
  for (const RegistryRoot& candidate : kRegistryRoots) {
    if (std::strncmp(path, candidate.name, candidate.length) == 0) {
      root = &candidate;
      break;
    }
  }
  const char* separator = std::strchr(path, '\\');
  if (root == nullptr || !root->emulated || separator == nullptr || !ValidUtf8(path)) {
    return false;
  }
  return plat::RegOpenKey(root->hive, separator + 1, &key->key) == win::kSuccess;
}

int EvalRegExists(std::uint32_t op, const char* path) {
  KeyHolder key;
  const bool opens = OpenRegistryPath(path, &key);
  if (op == cond_op::kExists) return opens;
  if (op == cond_op::kNotExists) return !opens;
  return 0;
}

constexpr std::uint32_t kRegDataSize = 256;

bool IsNumberType(std::uint32_t type) {
  return type == plat::kRegBinary || type == plat::kRegDword || type == plat::kRegDwordBigEndian ||
         type == plat::kRegQword;
}

int CompareRegistryNumber(std::uint32_t op, std::uint32_t type, const std::uint8_t* data,
                          std::uint32_t size, const char* expected) {
  std::uint64_t number = 0;
  if (type == plat::kRegDwordBigEndian) {
    // Its bytes are the number's most significant first.
    for (std::uint32_t i = 0; i < size && i < 4; ++i) number = number << 8 | data[i];
  } else {
    for (std::uint32_t i = 0; i < size && i < 8; ++i) {
      number |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    }
  }
  switch (op) {
    case cond_op::kEqual:
    case cond_op::kNotEqual:
    case cond_op::kNumberGreater:
    case cond_op::kNumberGreaterOrEqual:
    case cond_op::kNumberLess:
    case cond_op::kNumberLessOrEqual: {
      if (expected == nullptr) return 0;
      const auto wanted = static_cast<std::uint64_t>(PlatAtoi64(expected));
      if (op == cond_op::kEqual) return number == wanted;
      if (op == cond_op::kNotEqual) return number != wanted;
      return Order(op, number, wanted);
    }
    case cond_op::kBeginsWith:
    case cond_op::kNotContains:
    case cond_op::kContains:
    case cond_op::kTextGreater:
    case cond_op::kTextGreaterOrEqual:
    case cond_op::kTextLess:
    case cond_op::kTextLessOrEqual:
      // The buffer ends in zero bytes, so the text always ends.
      return CondCompareText(op, reinterpret_cast<const char*>(data), expected);
    default:
      return 0;
  }
}

int EvalRegValue(std::uint32_t op, const char* path, const char* name, const char* expected) {
  if (Empty(path) || Empty(name)) return 0;
  const int missing =
      expected != nullptr &&
      (op == cond_op::kNotContains || op == cond_op::kNotExists || op == cond_op::kNotEqual);
  KeyHolder key;
  if (!OpenRegistryPath(path, &key) || !ValidUtf8(name)) return missing;
  // Two zero bytes past the data size end any text the data holds.
  std::uint8_t data[kRegDataSize + 2] = {};
  std::uint32_t size = kRegDataSize;
  std::uint32_t type = plat::kRegNone;
  if (plat::RegQueryValue(key.key, name, &type, data, &size) != win::kSuccess) return missing;
  if (IsNumberType(type)) return CompareRegistryNumber(op, type, data, size, expected);
  char16_t units[kRegDataSize / 2 + 1] = {};
  std::size_t length = 0;
  for (; length < kRegDataSize / 2; ++length) {
    units[length] = static_cast<char16_t>(data[2 * length] | data[2 * length + 1] << 8);
    if (units[length] == u'\0') break;
  }
  Owned<char> text;
  if (!ToNarrow(units, length, &text)) return 0;
  return CondCompareText(op, text.text, expected);
}

// ---- Installer database -------------------------------------------------------------------

constexpr char16_t kInstallerModule[] = u"msi.dll";
constexpr std::uint32_t kPatchCodeUnits = 39;
constexpr std::uint32_t kInstallerTextUnits = 256;
constexpr std::uint32_t kInstallerTextMaxUnits = 0x8000;
constexpr std::uint32_t kPatchIndexLimit = 0x10000;

bool SameUnits(const char16_t* a, const char16_t* b) {
  for (; *a != u'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Makes room for the `needed` units (and a NUL) that the installer asked for: only ever
// more room, and never more than kInstallerTextMaxUnits, so the asking ends.
bool GrowForMore(std::uint32_t needed, Owned<char16_t>* buffer, std::uint32_t* capacity) {
  if (needed >= kInstallerTextMaxUnits || needed < *capacity) return false;
  TrackedFree(buffer->text);
  *capacity = needed + 1;
  buffer->text = static_cast<char16_t*>(TrackedAllocZero(*capacity * 2, nullptr));
  return buffer->text != nullptr;
}

int EvalPatch(const char* product_code, const char* patch_code) {
  if (Empty(product_code) || Empty(patch_code)) return 1;
  LibraryHolder msi;
  msi.module = plat::LoadLibraryW(kInstallerModule);
  if (msi.module == nullptr) return 1;
  const auto enumerate = reinterpret_cast<plat::MsiEnumPatchesWFn>(
      plat::GetProcAddress(msi.module, "MsiEnumPatchesW"));
  if (enumerate == nullptr) return 1;
  Owned<char16_t> product;
  Owned<char16_t> wanted;
  if (!ToWide(product_code, &product) || !ToWide(patch_code, &wanted)) return 1;
  std::uint32_t capacity = kInstallerTextUnits;
  Owned<char16_t> transforms;
  transforms.text = static_cast<char16_t*>(TrackedAllocZero(capacity * 2, nullptr));
  if (transforms.text == nullptr) return 1;
  for (std::uint32_t index = 0; index < kPatchIndexLimit;) {
    char16_t patch[kPatchCodeUnits + 1] = {};
    std::uint32_t length = capacity;
    const std::uint32_t result = enumerate(product.text, index, patch, transforms.text, &length);
    if (result == win::kMoreData) {
      if (!GrowForMore(length, &transforms, &capacity)) return 1;
      continue;  // the same index again, with room for its transforms
    }
    if (result != win::kSuccess) return 1;  // the end of the list, or no list at all
    patch[kPatchCodeUnits - 1] = u'\0';
    if (SameUnits(patch, wanted.text)) return 0;
    ++index;
  }
  return 1;
}

// How the installer database answers for a product: installed (or not) when it knows it,
// else nothing, and the registry is asked.
enum class InstallerAnswer { kInstalled, kNotInstalled, kUnknown };

InstallerAnswer AskInstaller(const char* product_code, const char* version) {
  LibraryHolder msi;
  msi.module = plat::LoadLibraryW(kInstallerModule);
  if (msi.module == nullptr) return InstallerAnswer::kUnknown;
  const auto get_info = reinterpret_cast<plat::MsiGetProductInfoWFn>(
      plat::GetProcAddress(msi.module, "MsiGetProductInfoW"));
  if (get_info == nullptr) return InstallerAnswer::kUnknown;
  Owned<char16_t> product;
  if (!ToWide(product_code, &product)) return InstallerAnswer::kUnknown;
  std::uint32_t capacity = kInstallerTextUnits;
  Owned<char16_t> value;
  value.text = static_cast<char16_t*>(TrackedAllocZero(capacity * 2, nullptr));
  if (value.text == nullptr) return InstallerAnswer::kUnknown;
  for (;;) {
    std::uint32_t length = capacity;
    const std::uint32_t result = get_info(product.text, u"VersionString", value.text, &length);
    if (result == win::kMoreData && GrowForMore(length, &value, &capacity)) continue;
    if (result != win::kSuccess) return InstallerAnswer::kUnknown;
    break;
  }
  if (version == nullptr) return InstallerAnswer::kInstalled;
  value.text[capacity - 1] = u'\0';
  Owned<char> text;
  if (!ToNarrow(value.text, Units(value.text), &text) || std::strcmp(text.text, version) != 0) {
    return InstallerAnswer::kNotInstalled;
  }
  return InstallerAnswer::kInstalled;
}

constexpr const char* kUninstallKeys[] = {
    "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
};
constexpr std::size_t kUninstallPathSize = 256;

bool FoundInRegistry(const char* product_code, const char* version) {
  for (const char* prefix : kUninstallKeys) {
    const std::size_t prefix_length = std::strlen(prefix);
    const std::size_t code_length = std::strlen(product_code);
    // A code too long for the key path is not looked for at all: a cut one names another.
    if (prefix_length + code_length >= kUninstallPathSize) return false;
    char path[kUninstallPathSize];
    std::memcpy(path, prefix, prefix_length);
    std::memcpy(path + prefix_length, product_code, code_length + 1);
    const int found = version != nullptr
                          ? EvalRegValue(cond_op::kEqual, path, "DisplayVersion", version)
                          : EvalRegExists(cond_op::kExists, path);
    if (found) return true;
  }
  return false;
}

int EvalProductCheck(std::uint32_t op, const char* product_code, const char* version) {
  if (version != nullptr && version[0] == '\0') return 0;
  // Without a code there is nothing to look for (the bare Uninstall key would answer).
  bool installed = false;
  if (!Empty(product_code)) {
    switch (AskInstaller(product_code, version)) {
      case InstallerAnswer::kInstalled:
        installed = true;
        break;
      case InstallerAnswer::kNotInstalled:
        break;
      case InstallerAnswer::kUnknown:
        installed = FoundInRegistry(product_code, version);
        break;
    }
  }
  if (op == cond_op::kExists) return installed;
  if (op == cond_op::kNotExists) return !installed;
  return 0;
}

// ---- Files --------------------------------------------------------------------------------

enum class TargetOpen { kOpened, kNotOpened, kNoPath };

// Opens the file at `path`, its folder keyword expanded, for reading; never creates it. A
// path that cannot be expanded is kNoPath, and no condition on it matches. A probe only
// reads, so unlike the paths handed to the application it may climb with "..".
TargetOpen OpenTargetFile(const char* path, const char* platform, plat::ReadOnlyFile* file) {
  Owned<char> expanded;
  if (!ExpandFolderMacro(path, platform, &expanded.text, nullptr)) return TargetOpen::kNoPath;
  Owned<char16_t> wide;
  if (!ToWide(expanded.text, &wide)) return TargetOpen::kNoPath;
  // The size matters only to readers of the contents.
  return file->Open(wide.text, UINT64_MAX) == win::kSuccess ? TargetOpen::kOpened
                                                            : TargetOpen::kNotOpened;
}

int EvalFileExists(std::uint32_t op, const char* path, const char* platform) {
  if (op != cond_op::kExists && op != cond_op::kNotExists) return 0;
  plat::ReadOnlyFile file;
  const TargetOpen opened = OpenTargetFile(path, platform, &file);
  if (opened == TargetOpen::kNoPath) return 0;
  return (opened == TargetOpen::kOpened) == (op == cond_op::kExists);
}

// -1, 0 or 1 as `a` comes before, with or after `b`, compared part by part from the first.
int PartOrder(const std::int64_t* a, const std::int64_t* b, int count) {
  for (int i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// The decimal value of `count` characters at `text`, read as atoi reads them.
std::int64_t DateField(const char* text, std::size_t count) {
  char field[5] = {};
  std::memcpy(field, text, count);
  return PlatAtoi64(field);
}

int EvalFileDate(std::uint32_t op, const char* path, const char* date, const char* platform) {
  if (op != cond_op::kOnOrBefore && op != cond_op::kSameDay) return 0;
  if (date == nullptr || std::strlen(date) < 10) return 0;
  const std::int64_t month = DateField(date, 2);
  const std::int64_t day = DateField(date + 3, 2);
  const std::int64_t year = DateField(date + 6, 4);
  plat::ReadOnlyFile file;
  if (OpenTargetFile(path, platform, &file) != TargetOpen::kOpened) return 0;
  plat::FileTime created{};
  plat::SystemTime calendar{};
  if (plat::FileGetCreationTime(file.handle(), &created) != win::kSuccess ||
      !plat::FileTimeToSystemTime(created, &calendar)) {
    return 0;
  }
  // Year, then month, then day.
  const std::int64_t file_parts[3] = {calendar.year, calendar.month, calendar.day};
  const std::int64_t given[3] = {year, month, day};
  const int order = PartOrder(file_parts, given, 3);
  if (op == cond_op::kOnOrBefore) return order <= 0;
  if (op == cond_op::kSameDay) return order == 0;
  return 0;
}

int EvalFileVersion(std::uint32_t op, const char* path, const char* version) {
  if (op != cond_op::kEqual && op != cond_op::kNumberGreater && op != cond_op::kNumberLess) {
    return 0;
  }
  if (Empty(path) || Empty(version)) return 0;
  Owned<char16_t> wide;
  if (!ToWide(path, &wide)) return 0;
  std::uint32_t size = 0;
  if (plat::GetFileVersionInfoSize(wide.text, &size) != win::kSuccess || size == 0 ||
      size > plat::kMaxVersionBlock) {
    return 0;
  }
  Owned<std::uint8_t> block;
  block.text = static_cast<std::uint8_t*>(TrackedAllocZero(size, nullptr));
  plat::FixedFileInfo info{};
  if (block.text == nullptr ||
      plat::GetFileVersionInfo(wide.text, size, block.text) != win::kSuccess ||
      plat::VerQueryRootValue(block.text, size, &info) != win::kSuccess) {
    return 0;
  }
  const std::int64_t file_parts[4] = {info.file_version_ms >> 16, info.file_version_ms & 0xFFFF,
                                      info.file_version_ls >> 16, info.file_version_ls & 0xFFFF};
  // Four parts are held: a missing one reads as 0, those after the fourth are ignored.
  std::int64_t given[4] = {};
  const char* part = version;
  for (std::int64_t& value : given) {
    value = PlatAtoi64(part);
    part = std::strchr(part, '.');
    if (part == nullptr) break;
    ++part;
  }
  const int order = PartOrder(file_parts, given, 4);
  if (op == cond_op::kEqual) return order == 0;
  if (op == cond_op::kNumberGreater) return order > 0;
  return order < 0;
}

// ---- The keyword table --------------------------------------------------------------------

struct CondArgs {
  std::uint32_t op;
  const char* first;
  const char* second;
  const char* third;
  const CondFacts* facts;
};

int RegExistsKeyword(const CondArgs& a) {
  return EvalRegExists(a.op, a.first);
}
int RegValueKeyword(const CondArgs& a) {
  return EvalRegValue(a.op, a.first, a.second, a.third);
}
int PatchKeyword(const CondArgs& a) {
  return EvalPatch(a.facts->product_code, a.first);
}
int ProductCheckKeyword(const CondArgs& a) {
  return EvalProductCheck(a.op, a.first, a.second);
}
int FileExistsKeyword(const CondArgs& a) {
  return EvalFileExists(a.op, a.first, a.facts->platform);
}
int FileDateKeyword(const CondArgs& a) {
  return EvalFileDate(a.op, a.first, a.second, a.facts->platform);
}
int FileVersionKeyword(const CondArgs& a) {
  return EvalFileVersion(a.op, a.first, a.second);
}
int ProfileKeyword(const CondArgs& a) {
  Owned<char> value;
  if (a.facts->read_profile != nullptr &&
      !a.facts->read_profile(a.facts->profile_context, a.first, a.second, &value.text)) {
    TrackedFree(value.text);
    value.text = nullptr;
  }
  return CondCompareText(a.op, value.text, a.third);
}
int MachinePlatformKeyword(const CondArgs& a) {
  return CondCompareText(a.op, "WIN64", a.first);
}
int LocaleKeyword(const CondArgs& a) {
  if (a.facts->locale != nullptr) return CondCompareText(a.op, a.facts->locale, a.first);
  Owned<char> locale;
  if (!MachineAttrGet(kMachineAttrLocale, &locale.text, nullptr)) return 0;
  return CondCompareText(a.op, locale.text, a.first);
}
int PercentageKeyword(const CondArgs& a) {
  std::int32_t segment = 0;
  std::int32_t threshold = 0;
  return a.second != nullptr && ReadNumeric(a.facts->segment, &segment) &&
         ReadNumeric(a.second, &threshold) && segment <= threshold;
}

struct ConditionKeyword {
  const char* name;
  int (*evaluate)(const CondArgs& args);
};

constexpr ConditionKeyword kConditionKeywords[] = {
    {"REGEXISTS", RegExistsKeyword},
    {"REGVALUE", RegValueKeyword},
    {"PATCH", PatchKeyword},
    {"PRODUCT-CHECK", ProductCheckKeyword},
    {"FILEEXISTS", FileExistsKeyword},
    {"FILEDATE", FileDateKeyword},
    {"FILEVERSION", FileVersionKeyword},
    {"PROFILE", ProfileKeyword},
    {"M-PLATFORM", MachinePlatformKeyword},
    {"M-ARCH", MachinePlatformKeyword},
    {"LOCALE", LocaleKeyword},
    {"PERCENTAGE", PercentageKeyword},
};

// ---- Folder keywords ----------------------------------------------------------------------

// Room for every folder call: kMaxPath units, or a store path with its zero.
constexpr std::uint32_t kFolderUnits = kStorePathCapacity;
constexpr std::uint32_t kSystemFolderMax = 256;

bool IsWin32(const char* platform) {
  return platform != nullptr &&
         (std::strcmp(platform, "WIN32") == 0 || std::strcmp(platform, "win32") == 0 ||
          std::strcmp(platform, "Win32") == 0);
}

bool SystemFolder(const char*, char16_t* folder) {
  const std::uint32_t length = plat::GetSystemDirectoryW(folder, kSystemFolderMax + 1);
  return length != 0 && length <= kSystemFolderMax;
}

bool FolderByLocation(std::uint32_t csidl, char16_t* folder) {
  plat::ItemIdList* list = nullptr;
  if (plat::SHGetSpecialFolderLocation(csidl, &list) != plat::kSOk) return false;
  const bool found = plat::SHGetPathFromIDListW(list, folder);
  plat::CoTaskMemFree(list);
  return found;
}

bool WindowsFolder(const char*, char16_t* folder) {
  return FolderByLocation(plat::kCsidlWindows, folder);
}

bool ProgramFilesFolder(const char* platform, char16_t* folder) {
  return FolderByLocation(
      IsWin32(platform) ? plat::kCsidlProgramFilesX86 : plat::kCsidlProgramFiles, folder);
}

bool CommonFilesFolder(const char* platform, char16_t* folder) {
  return plat::SHGetSpecialFolderPathW(
      folder,
      IsWin32(platform) ? plat::kCsidlProgramFilesCommonX86 : plat::kCsidlProgramFilesCommon,
      false);
}

bool TargetFolder(const char*, char16_t* folder) {
  return StorePathGet(folder, kFolderUnits, store_type::kProductProfile, 0, nullptr) == 1;
}

struct FolderKeyword {
  const char* name;
  bool (*resolve)(const char* platform, char16_t* folder);
};

constexpr FolderKeyword kFolderKeywords[] = {
    {"WINSYSDIR", SystemFolder},          {"WINDIR", WindowsFolder},
    {"PROGRAMFILES", ProgramFilesFolder}, {"COMMONFILES", CommonFilesFolder},
    {"TARGETDIR", TargetFolder},
};

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool HasParentComponent(const char* path) {
  const char* start = path;
  for (const char* p = path;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
      if (*p == '\0') return false;
      start = p + 1;
    }
  }
}

}  // namespace

int CondCompareText(std::uint32_t op, const char* actual, const char* expected) {
  if (actual == nullptr) {
    return expected != nullptr &&
           (op == cond_op::kNotContains || op == cond_op::kNotExists || op == cond_op::kNotEqual);
  }
  if (expected == nullptr) return 0;
  std::int32_t actual_number = 0;
  std::int32_t expected_number = 0;
  const bool numeric =
      ReadNumeric(actual, &actual_number) && ReadNumeric(expected, &expected_number);
  char short_actual[kShortText];
  char short_expected[kShortText];
  Owned<char> upper_actual;
  Owned<char> upper_expected;
  const char* a = short_actual;
  const char* e = short_expected;
  if (!UpperShortAscii(actual, short_actual) || !UpperShortAscii(expected, short_expected)) {
    if (!ToUpperUtf8(actual, &upper_actual) || !ToUpperUtf8(expected, &upper_expected)) return 0;
    a = upper_actual.text;
    e = upper_expected.text;
  }
  switch (op) {
    case cond_op::kEqual:
      return std::strcmp(a, e) == 0;
    case cond_op::kBeginsWith:
      return std::strncmp(a, e, std::strlen(e)) == 0;
    case cond_op::kNotContains:
      return std::strstr(a, e) == nullptr;
    case cond_op::kContains:
      return std::strstr(a, e) != nullptr;
    case cond_op::kNotEqual:
      return std::strcmp(a, e) != 0;
    case cond_op::kNumberGreater:
    case cond_op::kNumberGreaterOrEqual:
    case cond_op::kNumberLess:
    case cond_op::kNumberLessOrEqual:
      return numeric && Order(op, actual_number, expected_number);
    case cond_op::kTextGreater:
    case cond_op::kTextGreaterOrEqual:
    case cond_op::kTextLess:
    case cond_op::kTextLessOrEqual:
      return Order(op, std::strcmp(a, e), 0);  // strcmp compares unsigned bytes
    default:
      return 0;
  }
}

int CondEvaluateFacts(const CondFacts* facts, const char* keyword, std::uint32_t op,
                      const char* first, const char* second, const char* third) {
  if (facts == nullptr || facts->platform == nullptr || facts->product_code == nullptr ||
      facts->segment == nullptr || keyword == nullptr) {
    return 0;
  }
  if (std::strcmp(facts->platform, "WIN32") != 0 && std::strcmp(facts->platform, "WIN64") != 0) {
    return 0;
  }
  for (const ConditionKeyword& entry : kConditionKeywords) {
    // The first letter rules out most of the table without a call.
    if (entry.name[0] == keyword[0] && std::strcmp(entry.name, keyword) == 0) {
      return entry.evaluate(CondArgs{op, first, second, third, facts});
    }
  }
  return 0;
}

int ResolveFolderKeyword(const char* keyword, const char* platform, char* folder,
                         ErrorRecord* /*err*/) {
  if (keyword == nullptr || folder == nullptr) return 0;
  folder[0] = '\0';
  for (const FolderKeyword& entry : kFolderKeywords) {
    if (std::strcmp(entry.name, keyword) != 0) continue;
    char16_t wide[kFolderUnits] = {};
    if (!entry.resolve(platform, wide)) return 0;
    wide[kFolderUnits - 1] = u'\0';
    // The folder with its NUL, within kFolderTextCapacity bytes.
    const std::uint32_t units = static_cast<std::uint32_t>(Units(wide)) + 1;
    std::uint32_t written = 0;
    if (plat::Utf16ToUtf8(wide, units, folder, kFolderTextCapacity, &written) != 0) {
      folder[0] = '\0';
      return 0;
    }
    return 1;
  }
  return 0;
}

int ExpandFolderMacro(const char* path, const char* platform, char** out, ErrorRecord* err) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (path == nullptr) return 0;
  const std::size_t length = std::strlen(path);
  if (length > kTextLimit) return 0;
  const char* open = std::strchr(path, '<');
  const char* folder = "";
  std::size_t prefix = length;
  const char* rest = path + length;
  char resolved[kFolderTextCapacity];
  if (open != nullptr) {
    const char* close = std::strchr(open + 1, '>');
    if (close == nullptr) return 0;
    const auto keyword_length = static_cast<std::size_t>(close - open - 1);
    if (keyword_length > kFolderKeywordMax) return 0;
    char keyword[kFolderKeywordMax + 1] = {};
    std::memcpy(keyword, open + 1, keyword_length);
    if (!ResolveFolderKeyword(keyword, platform, resolved, err)) return 0;
    folder = resolved;
    prefix = static_cast<std::size_t>(open - path);
    rest = close + 1;
  }
  const std::size_t folder_length = std::strlen(folder);
  const std::size_t rest_length = std::strlen(rest);
  const std::size_t total = prefix + folder_length + rest_length;
  if (total > kTextLimit) return 0;
  auto* text = static_cast<char*>(TrackedAlloc(static_cast<std::uint32_t>(total + 1), err));
  if (text == nullptr) return 0;
  std::memcpy(text, path, prefix);
  std::memcpy(text + prefix, folder, folder_length);
  std::memcpy(text + prefix + folder_length, rest, rest_length + 1);
  *out = text;
  return 1;
}

int ExpandPathMacros(const char* path, const char* platform, char** out, ErrorRecord* err) {
  if (!ExpandFolderMacro(path, platform, out, err)) return 0;
  if (HasParentComponent(*out)) {
    TrackedFree(*out);
    *out = nullptr;
    return 0;
  }
  return 1;
}

namespace {

struct ProductProfileReader {
  Product* product;
  UpdateClient* client;
};

int ReadProductProfile(void* context, const char* group, const char* name, char** out) {
  const auto* reader = static_cast<const ProductProfileReader*>(context);
  return ProfileGetAttribute(reader->product, reader->client, group, name, out, nullptr);
}

}  // namespace

int CondEvaluate(const char* keyword, std::uint32_t op, const char* first, const char* second,
                 const char* third, Product* product, UpdateClient* client, ErrorRecord* err) {
  Owned<char> platform;
  Owned<char> segment;
  Owned<char> code;
  if (!ProductGetPlatform(product, &platform.text, err) ||
      !ProfileGetAttribute(product, client, kProfileDefaultGroup, kProfileSegment, &segment.text,
                           err) ||
      !ProductGetCode(product, &code.text, err)) {
    return 0;
  }
  ProductProfileReader reader{product, client};
  const CondFacts facts{platform.text,      code.text, segment.text,
                        ReadProductProfile, &reader,   nullptr};
  return CondEvaluateFacts(&facts, keyword, op, first, second, third);
}
