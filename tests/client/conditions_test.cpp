#include "client/conditions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/machine_attrs.h"
#include "platform/file_time.h"
#include "platform/known_folders.h"
#include "platform/module_table.h"
#include "platform/registry.h"
#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"
#include "session/session_context.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch_folder.h"

namespace {

using zyk_test::ScratchFolder;

// A text argument that may be absent.
using Text = std::optional<std::string>;

const char* Arg(const Text& text) {
  return text ? text->c_str() : nullptr;
}

std::string Show(const Text& text) {
  return text ? "\"" + *text + "\"" : "(none)";
}

// The Windows form of a native path, as conditions from the server write it.
std::string Windows(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// ---- Fakes of the installer database ------------------------------------------------------

// Products the fake knows, with their version strings; the property asked for last.
std::map<std::u16string, std::u16string> g_products;
std::u16string g_property_asked;

std::uint32_t FakeGetProductInfo(const char16_t* product, const char16_t* property, char16_t* value,
                                 std::uint32_t* length) {
  g_property_asked = property;
  const auto found = g_products.find(product);
  if (found == g_products.end()) return 1605;
  if (g_property_asked != u"VersionString") return 1608;
  const std::u16string& text = found->second;
  if (*length <= text.size()) {
    *length = static_cast<std::uint32_t>(text.size());
    return 234;
  }
  std::copy(text.begin(), text.end(), value);
  value[text.size()] = u'\0';
  *length = static_cast<std::uint32_t>(text.size());
  return 0;
}

// Patches of each product, with the length of their transforms text.
struct FakePatch {
  std::u16string code;
  std::uint32_t transforms_length;
};
std::map<std::u16string, std::vector<FakePatch>> g_patches;
std::uint32_t g_enum_calls = 0;

std::uint32_t FakeEnumPatches(const char16_t* product, std::uint32_t index, char16_t* patch,
                              char16_t* transforms, std::uint32_t* transforms_length) {
  ++g_enum_calls;
  const auto found = g_patches.find(product);
  if (found == g_patches.end()) return 1605;
  if (index >= found->second.size()) return 259;
  const FakePatch& entry = found->second[index];
  if (*transforms_length <= entry.transforms_length) {
    *transforms_length = entry.transforms_length;
    return 234;
  }
  std::copy(entry.code.begin(), entry.code.end(), patch);
  patch[entry.code.size()] = u'\0';
  std::fill_n(transforms, entry.transforms_length, u't');
  transforms[entry.transforms_length] = u'\0';
  *transforms_length = entry.transforms_length;
  return 0;
}

// Every call enumerates the same patch again: a list that never ends.
std::uint32_t EndlessEnumPatches(const char16_t*, std::uint32_t, char16_t* patch, char16_t*,
                                 std::uint32_t*) {
  ++g_enum_calls;
  std::u16string code = u"{SAME}";
  std::copy(code.begin(), code.end(), patch);
  patch[code.size()] = u'\0';
  return 0;
}

plat::ProcAddress Entry(plat::MsiGetProductInfoWFn fn) {
  return reinterpret_cast<plat::ProcAddress>(fn);
}
plat::ProcAddress Entry(plat::MsiEnumPatchesWFn fn) {
  return reinterpret_cast<plat::ProcAddress>(fn);
}

// ---- The fixture --------------------------------------------------------------------------

// A product on a clean machine: an empty registry and module table, no special folders, no
// pinned times, and a profile held in a map.
class ConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrCreate(&err_, 1024), 1);
    plat::testing::RegistryClear();
    plat::testing::ClearFakeModules();
    plat::testing::ClearSpecialFolders();
    g_products.clear();
    g_patches.clear();
    g_enum_calls = 0;
    g_property_asked.clear();
    facts_ = {"WIN64", "{PRODUCT}", "50", ReadProfile, this, nullptr};
  }
  void TearDown() override {
    EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), -1 + has_msi_);
    plat::testing::RegistryClear();
    plat::testing::ClearFakeModules();
    plat::testing::ClearSpecialFolders();
    plat::testing::UnpinFileCreationTimes();
    plat::testing::SetFakeLocaleName(nullptr);
    SessionActivateContext(nullptr);
    ErrDestroy(&err_);
  }

  static int ReadProfile(void* context, const char* group, const char* name, char** out) {
    auto* self = static_cast<ConditionsTest*>(context);
    *out = nullptr;
    if (group == nullptr || name == nullptr) return 0;
    const auto found = self->profile_.find({group, name});
    if (found == self->profile_.end()) return 0;
    return DupString(found->second.c_str(), out, nullptr);
  }

  int Eval(const char* keyword, std::uint32_t op, const Text& first, const Text& second = {},
           const Text& third = {}) {
    return CondEvaluateFacts(&facts_, keyword, op, Arg(first), Arg(second), Arg(third));
  }

  void LoadRegistry(const char* text) { ASSERT_EQ(plat::testing::RegistryLoad(text), 0u); }

  void RegisterMsi(std::initializer_list<plat::testing::FakeEntryPoint> entries) {
    plat::testing::RegisterFakeModule("msi", entries);
    has_msi_ = 1;
  }

  // The expansion as a string, or none when it fails (then *out must be null).
  static Text Expand(const Text& path, const char* platform = "WIN64") {
    char* out = reinterpret_cast<char*>(1);
    if (!ExpandPathMacros(Arg(path), platform, &out, nullptr)) {
      EXPECT_EQ(out, nullptr);
      return std::nullopt;
    }
    std::string text = out;
    TrackedFree(out);
    return text;
  }

  ErrorRecord* err_ = nullptr;
  CondFacts facts_{};
  std::map<std::pair<std::string, std::string>, std::string> profile_;
  int has_msi_ = 0;
};

// ---- CondCompareText ----------------------------------------------------------------------

struct CompareCase {
  std::uint32_t op;
  Text actual;
  Text expected;
  int result;
};

TEST(CondCompareText, ComparesByOperator) {
  const CompareCase kCases[] = {
      // An absent side.
      {3, {}, "x", 1},
      {6, {}, "x", 1},
      {8, {}, "x", 1},
      {1, {}, "x", 0},
      {4, {}, "x", 0},
      {8, {}, {}, 0},
      {8, "x", {}, 0},
      {3, "x", {}, 0},
      // Texts, upper-cased first.
      {1, "abc", "ABC", 1},
      {1, "abc", "abd", 0},
      {1, "", "", 1},
      {1, "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", 1},  // été, ÉTÉ
      {2, "Hello World", "hello", 1},
      {2, "Hello", "hello world", 0},
      {2, "Hello", "", 1},
      {3, "abc", "d", 1},
      {3, "abc", "B", 0},
      {4, "abcdef", "CD", 1},
      {4, "abcdef", "dc", 0},
      {4, "abc", "", 1},
      {8, "a", "b", 1},
      {8, "a", "A", 0},
      {8, "", "a", 1},
      // Operators without a text meaning.
      {5, "a", "a", 0},
      {6, "a", "b", 0},
      {7, "a", "a", 0},
      {0, "a", "a", 0},
      {17, "a", "a", 0},
      {101, "a", "a", 0},
      // Numbers: both sides must be numeric.
      {9, " +12", "3", 1},
      {9, "12", "3", 1},
      {9, "abc", "3", 0},
      {9, "5", "x", 0},
      {10, "5", "5", 1},
      {10, "4", "5", 0},
      {11, "-7", "3", 1},
      {11, "3", "-7", 0},
      {12, "5", "5", 1},
      {12, "6", "5", 0},
      {9, "\t 7", "6", 1},
      {9, "7 ", "6", 0},
      {9, "+ 7", "6", 0},
      {9, "--7", "6", 0},
      {12, "+", "0", 1},    // a sign alone reads as 0
      {12, "-", "-1", 0},   // ... and so does a lone "-"
      {9, "   ", "-5", 0},  // only blanks: not a number
      {9, "", "-5", 0},
      // Beyond 32 bits the value stops at the limit, keeping the order.
      {9, "4294967297", "2", 1},
      {9, "99999999999999999999999999", "5", 1},
      {11, "-99999999999999999999999999", "-5", 1},
      {9, "99999999999", "2147483647", 0},
      {10, "99999999999", "2147483647", 1},
      {9, "99999999999", "2147483646", 1},
      {11, "-99999999999", "-2147483647", 1},
      {10, "-99999999999", "-2147483648", 1},
      // Text order, byte by byte on the upper-cased texts.
      {13, "12", "3", 0},
      {13, "b", "a", 1},
      {14, "B", "b", 1},
      {15, "a", "b", 1},
      {15, "b", "b", 0},
      {16, "abc", "ABC", 1},
      {13, "\xC3\xA9", "z", 1},  // 0xC3 sorts after 'Z'
      {13, "abc", "ab", 1},
      // Text that is not UTF-8 matches nothing.
      {8, "\xFF", "a", 0},
      {3, "a", "\xC3", 0},
      // Letters outside ASCII whose upper case is in it, and texts past the short ones.
      {1, "\xC4\xB1", "I", 1},      // dotless i
      {1, "ma\xC5\xBF", "MAS", 1},  // long s
      {1, std::string(255, 'a'), std::string(255, 'A'), 1},
      {1, std::string(256, 'a'), std::string(256, 'A'), 1},
      {1, std::string(300, 'a'), std::string(300, 'A'), 1},
      {8, std::string(300, 'a'), std::string(299, 'A'), 1},
      {2, std::string(300, 'a'), "A", 1},
  };
  for (const CompareCase& c : kCases) {
    EXPECT_EQ(CondCompareText(c.op, Arg(c.actual), Arg(c.expected)), c.result)
        << "op " << c.op << " " << Show(c.actual) << " vs " << Show(c.expected);
  }
}

// ---- The product's facts ------------------------------------------------------------------

TEST_F(ConditionsTest, OnlyAProductOnWin32OrWin64WithItsFactsMatchesAnything) {
  const struct {
    const char* platform;
    const char* code;
    const char* segment;
    int result;
  } kCases[] = {
      {"WIN64", "{PRODUCT}", "50", 1},    {"WIN32", "{PRODUCT}", "50", 1},
      {"Win64", "{PRODUCT}", "50", 0},    {"win32", "{PRODUCT}", "50", 0},
      {"WIN64 ", "{PRODUCT}", "50", 0},   {"", "{PRODUCT}", "50", 0},
      {nullptr, "{PRODUCT}", "50", 0},    {"WIN64", nullptr, "50", 0},
      {"WIN64", "{PRODUCT}", nullptr, 0},
  };
  for (const auto& c : kCases) {
    facts_.platform = c.platform;
    facts_.product_code = c.code;
    facts_.segment = c.segment;
    const char* shown = c.platform != nullptr ? c.platform : "(none)";
    EXPECT_EQ(Eval("M-PLATFORM", 1, "WIN64"), c.result) << shown;
    // Conditions that match on a missing thing do not match either.
    EXPECT_EQ(Eval("REGEXISTS", 6, "HKLM\\SOFTWARE\\Missing"), c.result) << shown;
    EXPECT_EQ(Eval("PATCH", 0, "{PATCH}"), c.result) << shown;
  }
  EXPECT_EQ(CondEvaluateFacts(nullptr, "M-PLATFORM", 1, "WIN64", nullptr, nullptr), 0);
}

TEST_F(ConditionsTest, KeywordsAreExactAndUnknownOnesNeverMatch) {
  EXPECT_EQ(Eval("M-PLATFORM", 8, "WIN32"), 1);
  for (const char* keyword : {"m-platform", "M-PLATFORM ", "", "WIN-VBSCRIPT", "UNKNOWN"}) {
    EXPECT_EQ(Eval(keyword, 8, "WIN32"), 0) << keyword;
  }
  EXPECT_EQ(CondEvaluateFacts(&facts_, nullptr, 8, "WIN32", nullptr, nullptr), 0);
}

TEST_F(ConditionsTest, MachinePlatformIsWin64) {
  for (const char* keyword : {"M-PLATFORM", "M-ARCH"}) {
    EXPECT_EQ(Eval(keyword, 1, "win64"), 1) << keyword;
    EXPECT_EQ(Eval(keyword, 1, "WIN32"), 0) << keyword;
    EXPECT_EQ(Eval(keyword, 8, "WIN32"), 1) << keyword;
    EXPECT_EQ(Eval(keyword, 4, "64"), 1) << keyword;
    EXPECT_EQ(Eval(keyword, 8, {}), 0) << keyword;
  }
  facts_.platform = "WIN32";  // the machine's, not the product's
  EXPECT_EQ(Eval("M-ARCH", 1, "WIN64"), 1);
}

// ---- Registry -----------------------------------------------------------------------------

constexpr char kRegistry[] =
    "REGEDIT4\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App]\n"
    "\"Name\"=\"Zykorin Tool\"\n"
    "\"Empty\"=\"\"\n"
    "\"Expand\"=hex(2):25,50,72,6f,67,72,61,6d,46,69,6c,65,73,25,5c,41,70,70,00\n"
    "\"Multi\"=hex(7):61,6c,70,68,61,00,62,65,74,61,00,00\n"
    "\"Five\"=dword:00000005\n"
    "\"Big\"=hex(5):00,00,00,05\n"
    "\"Quad\"=hex(b):00,00,00,00,01,00,00,00\n"
    "\"Bin16\"=hex:01,00,00,00,00,00,00,00,ff,ff,ff,ff,ff,ff,ff,ff\n"
    "\"BinText\"=hex:41,62,63,00\n"
    "\"BinEmpty\"=hex:\n"
    "\"Nothing\"=hex(0):61,00,62,00\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Vendor]\n"
    "\"User\"=\"yes\"\n"
    "\n"
    "[HKEY_CLASSES_ROOT\\.zyk]\n"
    "@=\"ZykFile\"\n"
    "\n"
    "[HKEY_USERS\\.DEFAULT\\Software\\Vendor]\n";

TEST_F(ConditionsTest, RegExistsOpensKeysUnderTheFourRoots) {
  LoadRegistry(kRegistry);
  const struct {
    Text path;
    int exists;  // the result of operator 5; operator 6 gives the opposite
  } kCases[] = {
      {"HKLM\\SOFTWARE\\Vendor\\App", 1},
      {"HKLM\\software\\vendor\\APP", 1},  // key names ignore case
      {"HKCU\\Software\\Vendor", 1},
      {"HKCR\\.zyk", 1},
      {"HKU\\.DEFAULT\\Software\\Vendor", 1},
      {"HKLM\\", 1},                        // the hive itself
      {"HKLMX\\SOFTWARE\\Vendor\\App", 1},  // the root is compared on its own length
      {"HKLM\\SOFTWARE\\Vendor\\Other", 0},
      {"HKCU\\SOFTWARE\\Vendor\\App", 0},
      {"hklm\\SOFTWARE\\Vendor\\App", 0},  // roots are exact
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\App", 0},
      {"HKLM", 0},  // no subkey separator
      {"HKLM/SOFTWARE/Vendor/App", 0},
      {"HKPD\\Anything", 0},  // no such hives here
      {"HKCC\\System", 0},
      {"HKLM\\SOFTWARE\\\xFF", 0},
      {"", 0},
      {{}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("REGEXISTS", 5, c.path), c.exists) << Show(c.path);
    EXPECT_EQ(Eval("REGEXISTS", 6, c.path), 1 - c.exists) << Show(c.path);
    EXPECT_EQ(Eval("REGEXISTS", 1, c.path), 0) << Show(c.path);
  }
}

TEST_F(ConditionsTest, RegValueComparesEachValueType) {
  LoadRegistry(kRegistry);
  const std::string app = "HKLM\\SOFTWARE\\Vendor\\App";
  const struct {
    const char* name;
    std::uint32_t op;
    Text expected;
    int result;
  } kCases[] = {
      // Strings, compared as texts.
      {"Name", 1, "zykorin tool", 1},
      {"Name", 4, "TOOL", 1},
      {"Name", 2, "Zyk", 1},
      {"Name", 3, "tool", 0},
      {"Name", 13, "ZYKORIN", 1},
      {"name", 1, "Zykorin Tool", 1},  // value names ignore case
      {"Name", 9, "1", 0},
      {"Empty", 1, "", 1},
      {"Empty", 8, "x", 1},
      {"Expand", 1, "%programfiles%\\app", 1},  // never expanded
      {"Multi", 1, "alpha", 1},                 // the first string
      {"Nothing", 1, "ab", 1},                  // any other type is UTF-16 text
      // Numbers, unsigned 64-bit from the stored bytes.
      {"Five", 10, "5", 1},
      {"Five", 1, "5", 1},
      {"Five", 1, " 5abc", 1},
      {"Five", 8, "5", 0},
      {"Five", 9, "4", 1},
      {"Five", 9, "5", 0},
      {"Five", 11, "6", 1},
      {"Five", 12, "5", 1},
      {"Five", 12, "4", 0},
      {"Five", 1, "0x5", 0},
      {"Five", 9, "-1", 0},  // -1 reads as the largest unsigned number
      {"Five", 11, "-1", 1},
      {"Five", 1, {}, 0},
      {"Five", 5, "5", 0},
      {"Five", 6, "5", 0},
      {"Five", 7, "5", 0},
      {"Five", 17, "5", 0},
      {"Big", 1, "5", 1},  // most significant byte first
      {"Quad", 1, "4294967296", 1},
      {"Bin16", 1, "1", 1},  // its first 8 bytes
      {"BinEmpty", 1, "0", 1},
      // Operators 2, 3, 4 and 13-16 read the stored bytes as a text.
      {"BinText", 1, "6513217", 1},
      {"BinText", 4, "BC", 1},
      {"BinText", 2, "abc", 1},
      {"BinText", 3, "x", 1},
      {"BinText", 13, "AB", 1},
      {"BinText", 16, "ABC", 1},
      {"BinText", 15, "ABC", 0},
      // A missing value matches only "is not" operators with an expected value.
      {"Missing", 8, "x", 1},
      {"Missing", 3, "x", 1},
      {"Missing", 6, "x", 1},
      {"Missing", 1, "x", 0},
      {"Missing", 4, "x", 0},
      {"Missing", 8, {}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("REGVALUE", c.op, app, c.name, c.expected), c.result)
        << c.name << " op " << c.op << " " << Show(c.expected);
  }
}

TEST_F(ConditionsTest, RegValueOnMissingKeysAndOversizedData) {
  LoadRegistry(kRegistry);
  // 127 characters and the NUL fill the 256 bytes the query reads; one more does not fit.
  const std::string fits(127, 'f');
  const std::string too_long(128, 'g');
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine, "SOFTWARE\\Vendor\\App", "Fits",
                             plat::RegStringValue(fits));
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine, "SOFTWARE\\Vendor\\App", "Long",
                             plat::RegStringValue(too_long));
  std::vector<std::uint8_t> bytes(256, 'b');
  plat::testing::RegistrySet(plat::RegHive::kLocalMachine, "SOFTWARE\\Vendor\\App", "FullBin",
                             plat::RegValue{plat::kRegBinary, bytes});
  const std::string app = "HKLM\\SOFTWARE\\Vendor\\App";
  const struct {
    Text path;
    Text name;
    std::uint32_t op;
    Text expected;
    int result;
  } kCases[] = {
      {app, "Fits", 1, fits, 1},
      {app, "Long", 1, too_long, 0},
      {app, "Long", 8, "x", 1},
      {app, "FullBin", 4, std::string(256, 'B'), 1},  // 256 bytes with no NUL still end
      {"HKLM\\SOFTWARE\\Vendor\\Missing", "Name", 8, "x", 1},
      {"HKLM\\SOFTWARE\\Vendor\\Missing", "Name", 1, "x", 0},
      {"HKPD\\Counters", "Name", 8, "x", 1},
      {"HKCC\\System", "Name", 1, "x", 0},
      {"HKLM", "Name", 8, "x", 1},
      // An empty key path or value name is no condition at all.
      {"", "Name", 8, "x", 0},
      {{}, "Name", 8, "x", 0},
      {app, "", 8, "x", 0},
      {app, {}, 8, "x", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("REGVALUE", c.op, c.path, c.name, c.expected), c.result)
        << Show(c.path) << " " << Show(c.name) << " op " << c.op;
  }
}

// ---- Installed products and patches -------------------------------------------------------

constexpr char kUninstallRegistry[] =
    "REGEDIT4\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}]\n"
    "\"DisplayVersion\"=\"1.0.0-rc1\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A}]\n"
    "\"DisplayVersion\"=\"1.0.0\"\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{B}]\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{M}]\n"
    "\"DisplayVersion\"=\"2.0.0\"\n";

struct ProductCase {
  Text code;
  Text version;
  int installed;  // the result of operator 5; operator 6 gives the opposite
};

TEST_F(ConditionsTest, ProductCheckWithoutInstallerReadsTheUninstallKeys) {
  LoadRegistry(kUninstallRegistry);
  const ProductCase kCases[] = {
      {"{A}", {}, 1},      {"{A}", "1.0.0-RC1", 1},  // the user's key, compared upper-cased
      {"{A}", "1.0.0", 1},                           // the machine's key
      {"{A}", "1.0.1", 0}, {"{B}", {}, 1},          {"{B}", "1.0", 0},  // no DisplayVersion
      {"{C}", {}, 0},      {"{c}", {}, 0},          {"{b}", {}, 1},     // key names ignore case
      {"", {}, 0},  // not the Uninstall key itself
      {{}, {}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("PRODUCT-CHECK", 5, c.code, c.version), c.installed)
        << Show(c.code) << " " << Show(c.version);
    EXPECT_EQ(Eval("PRODUCT-CHECK", 6, c.code, c.version), 1 - c.installed)
        << Show(c.code) << " " << Show(c.version);
    EXPECT_EQ(Eval("PRODUCT-CHECK", 1, c.code, c.version), 0);
  }
  // An empty version never matches.
  EXPECT_EQ(Eval("PRODUCT-CHECK", 5, "{A}", ""), 0);
  EXPECT_EQ(Eval("PRODUCT-CHECK", 6, "{A}", ""), 0);
}

TEST_F(ConditionsTest, ProductCheckLooksUpCodesThatFitTheKeyPathOnly) {
  // 57 bytes of fixed path and the NUL leave 198 bytes for the code in 256.
  const std::string longest(198, 'L');
  const std::string too_long(199, 'T');
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  for (const std::string& code : {longest, too_long}) {
    plat::testing::RegistrySet(plat::RegHive::kLocalMachine, uninstall + code, "DisplayVersion",
                               plat::RegStringValue("3"));
  }
  EXPECT_EQ(Eval("PRODUCT-CHECK", 5, longest), 1);
  EXPECT_EQ(Eval("PRODUCT-CHECK", 5, longest, "3"), 1);
  EXPECT_EQ(Eval("PRODUCT-CHECK", 5, too_long), 0);
  EXPECT_EQ(Eval("PRODUCT-CHECK", 6, too_long, "3"), 1);
}

TEST_F(ConditionsTest, ProductCheckAsksTheInstallerFirst) {
  LoadRegistry(kUninstallRegistry);
  RegisterMsi({{"MsiGetProductInfoW", Entry(FakeGetProductInfo)}});
  g_products[u"{M}"] = u"2.0";
  g_products[u"{L}"] = std::u16string(300, u'9');
  const ProductCase kCases[] = {
      {"{M}", {}, 1},
      {"{M}", "2.0", 1},
      {"{M}", "2.0.0", 0},  // the installer's answer holds over the Uninstall key
      {"{N}", {}, 0},       // unknown to the installer, and no such key
      {"{A}", "1.0.0", 1},  // unknown to the installer: the Uninstall keys answer
      {"{C}", {}, 0},
      {"{L}", std::string(300, '9'), 1},  // a version longer than the first buffer
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("PRODUCT-CHECK", 5, c.code, c.version), c.installed)
        << Show(c.code) << " " << Show(c.version);
    EXPECT_EQ(Eval("PRODUCT-CHECK", 6, c.code, c.version), 1 - c.installed)
        << Show(c.code) << " " << Show(c.version);
  }
  EXPECT_EQ(g_property_asked, u"VersionString");
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), 0);
}

TEST_F(ConditionsTest, ProductCheckFallsBackWhenTheInstallerLacksTheCall) {
  LoadRegistry(kUninstallRegistry);
  RegisterMsi({{"MsiEnumPatchesW", Entry(FakeEnumPatches)}});
  EXPECT_EQ(Eval("PRODUCT-CHECK", 5, "{M}", "2.0.0"), 1);
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), 0);
}

TEST_F(ConditionsTest, PatchMatchesUnlessTheProductHasThePatch) {
  EXPECT_EQ(Eval("PATCH", 0, "{P2}"), 1) << "no installer database";

  RegisterMsi({{"MsiEnumPatchesW", Entry(FakeEnumPatches)}});
  g_patches[u"{PRODUCT}"] = {{u"{P1}", 4}, {u"{P2}", 600}, {u"{P3}", 0}};
  g_patches[u"{OTHER}"] = {};
  const struct {
    Text patch;
    std::uint32_t op;
    int result;
  } kCases[] = {
      {"{P1}", 0, 0}, {"{P2}", 1, 0},  // after its long transforms text made the call ask for room
      {"{P3}", 7, 0},                  // the operator is not used
      {"{P4}", 5, 1}, {"{p1}", 0, 1},  // exact comparison
      {"", 0, 1},     {{}, 0, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("PATCH", c.op, c.patch), c.result) << Show(c.patch);
  }
  facts_.product_code = "{OTHER}";
  EXPECT_EQ(Eval("PATCH", 0, "{P1}"), 1) << "a product without patches";
  facts_.product_code = "{UNKNOWN}";
  EXPECT_EQ(Eval("PATCH", 0, "{P1}"), 1) << "the enumeration fails";
  facts_.product_code = "";
  EXPECT_EQ(Eval("PATCH", 0, "{P1}"), 1) << "an empty product code";
  EXPECT_EQ(plat::testing::FakeModuleReferences("msi"), 0);
}

TEST_F(ConditionsTest, PatchEndsAnEndlessEnumeration) {
  RegisterMsi({{"MsiEnumPatchesW", Entry(EndlessEnumPatches)}});
  EXPECT_EQ(Eval("PATCH", 0, "{SAME}"), 0);
  EXPECT_EQ(Eval("PATCH", 0, "{OTHER}"), 1);
  EXPECT_LE(g_enum_calls, 0x10001u);
}

TEST_F(ConditionsTest, PatchMatchesWhenTheInstallerLacksTheCall) {
  RegisterMsi({{"MsiGetProductInfoW", Entry(FakeGetProductInfo)}});
  EXPECT_EQ(Eval("PATCH", 0, "{P1}"), 1);
}

// ---- Files --------------------------------------------------------------------------------

class FileConditionsTest : public ConditionsTest {
 protected:
  ScratchFolder folder_;
};

TEST_F(FileConditionsTest, FileExistsOpensOnlyExistingRegularFilesWithoutFollowingLinks) {
  const std::string file = folder_.Write("a.txt", "x");
  folder_.MakeFolder("sub");
  std::filesystem::create_symlink(file, folder_.Path("link"));
  ASSERT_EQ(::mkfifo(folder_.Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    int exists;  // the result of operator 5; operator 6 gives the opposite
  } kCases[] = {
      {Windows(file), 1},
      {file, 1},  // "/" separators as well
      {Windows(folder_.Path("missing.txt")), 0},
      {Windows(folder_.Path("nofolder/a.txt")), 0},
      {Windows(folder_.Path("sub")), 0},
      {Windows(folder_.Path("link")), 0},
      {Windows(folder_.Path("fifo")), 0},  // and the probe does not wait for a writer
      {"C:\\Windows\\notepad.exe", 0},
      {"", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("FILEEXISTS", 5, c.path), c.exists) << c.path;
    EXPECT_EQ(Eval("FILEEXISTS", 6, c.path), 1 - c.exists) << c.path;
    EXPECT_EQ(Eval("FILEEXISTS", 1, c.path), 0) << c.path;
  }
  EXPECT_EQ(Eval("FILEEXISTS", 6, {}), 0);
  // Probing a missing file leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("missing.txt")));
}

// A probe only reads, so ".." may climb; the same path handed to the application as an item's
// path is refused.
TEST_F(FileConditionsTest, PathsWithAParentComponentAreProbed) {
  folder_.Write("a.txt", "x");
  folder_.MakeFolder("sub");
  for (const std::string& path :
       {Windows(folder_.Path("sub")) + "\\..\\a.txt", folder_.Path("sub") + "/../a.txt",
        Windows(folder_.Path("sub")) + "/..\\a.txt"}) {
    EXPECT_EQ(Eval("FILEEXISTS", 5, path), 1) << path;
    EXPECT_EQ(Eval("FILEEXISTS", 6, path), 0) << path;
    EXPECT_EQ(Eval("FILEDATE", 101, path, "12/31/9999"), 1) << path;
    EXPECT_EQ(Expand(path), std::nullopt) << path;
  }
  const std::string missing = Windows(folder_.Path("sub")) + "\\..\\b.txt";
  EXPECT_EQ(Eval("FILEEXISTS", 5, missing), 0);
  EXPECT_EQ(Eval("FILEEXISTS", 6, missing), 1);
  EXPECT_EQ(Eval("FILEDATE", 101, missing, "12/31/9999"), 0);
}

TEST_F(FileConditionsTest, FileExistsExpandsFolderKeywords) {
  folder_.Write("windows/notepad.exe", "x");
  EXPECT_EQ(Eval("FILEEXISTS", 5, "<WINDIR>\\notepad.exe"), 0);
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<WINDIR>\\notepad.exe"), 0) << "an unset folder";
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<NOSUCHDIR>\\notepad.exe"), 0);
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, folder_.Path("windows").c_str());
  EXPECT_EQ(Eval("FILEEXISTS", 5, "<WINDIR>\\notepad.exe"), 1);
  EXPECT_EQ(Eval("FILEEXISTS", 5, "<WINDIR>/notepad.exe"), 1);
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<WINDIR>\\write.exe"), 1);
}

TEST_F(FileConditionsTest, TargetDirIsTheSessionsStorageDirectory) {
  folder_.Write("store/data.bin", "x");
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<TARGETDIR>data.bin"), 0) << "no session";
  SessionContext memory_session;
  SessionActivateContext(&memory_session);
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<TARGETDIR>data.bin"), 0) << "no storage directory";
  SessionContext session;
  ASSERT_EQ(session.SetStorageDirectory(folder_.Path("store").c_str(), err_), 1);
  SessionActivateContext(&session);
  EXPECT_EQ(Eval("FILEEXISTS", 5, "<TARGETDIR>data.bin"), 1);
  EXPECT_EQ(Eval("FILEEXISTS", 5, "<TARGETDIR>\\data.bin"), 1);
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<TARGETDIR>other.bin"), 1);
  EXPECT_EQ(Eval("FILEEXISTS", 6, "<TARGETDIR>..\\store\\data.bin"), 0);
  EXPECT_EQ(Eval("FILEEXISTS", 5, "<TARGETDIR>..\\store\\data.bin"), 1);
  // FILEVERSION takes its path as it is.
  const zyk::test::PeImage image = zyk::test::BuildPe();
  ASSERT_TRUE(zyk::test::WriteFile(folder_.Path("store/tool.exe"), image.bytes));
  EXPECT_EQ(Eval("FILEVERSION", 1, "<TARGETDIR>tool.exe", "1.2.3.4"), 0);
  EXPECT_EQ(Eval("FILEVERSION", 1, folder_.Path("store/tool.exe"), "1.2.3.4"), 1);
  SessionActivateContext(nullptr);
}

plat::FileTime UtcTime(std::int64_t unix_seconds) {
  const auto ticks = static_cast<std::uint64_t>(unix_seconds + 11644473600) * 10000000u;
  return {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

TEST_F(FileConditionsTest, FileDateComparesTheUtcCreationDate) {
  const std::string late = folder_.Write("late.txt", "x");    // 2017-12-31 23:59:59 UTC
  const std::string early = folder_.Write("early.txt", "x");  // 2018-01-01 00:00:00 UTC
  ASSERT_TRUE(plat::testing::PinFileCreationTime(late.c_str(), UtcTime(1514764799)));
  ASSERT_TRUE(plat::testing::PinFileCreationTime(early.c_str(), UtcTime(1514764800)));
  const struct {
    std::string path;
    std::uint32_t op;
    Text date;
    int result;
  } kCases[] = {
      {late, 101, "12/31/2017", 1},
      {early, 101, "12/31/2017", 0},
      {late, 103, "12/31/2017", 1},
      {early, 103, "12/31/2017", 0},
      {early, 103, "01/01/2018", 1},
      {late, 101, "01/01/2018", 1},
      {late, 101, "12/30/2017", 0},
      {late, 101, "01/31/2018", 1},
      {early, 101, "12/31/2018", 1},
      {late, 101, "12-31-2017", 1},        // any separators
      {late, 103, "12/31/2017 23:00", 1},  // only the first ten characters count
      {late, 101, "1/31/2018", 0},         // nine characters
      {late, 101, "", 0},
      {late, 101, {}, 0},
      {Windows(late), 103, "12/31/2017", 1},
      {late, 1, "12/31/2017", 0},
      {late, 102, "12/31/2017", 0},
      {folder_.Path("missing.txt"), 101, "12/31/9999", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("FILEDATE", c.op, c.path, c.date), c.result)
        << c.path << " op " << c.op << " " << Show(c.date);
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.Path("missing.txt")));
}

TEST_F(FileConditionsTest, FileVersionComparesTheFixedFileVersion) {
  const std::string tool = folder_.Path("tool.exe");
  ASSERT_TRUE(zyk::test::WriteFile(tool, zyk::test::BuildPe().bytes));  // 1.2.3.4
  zyk::test::PeSpec two_parts;
  two_parts.version[2] = 0;
  two_parts.version[3] = 0;
  const std::string short_tool = folder_.Path("short.exe");
  ASSERT_TRUE(zyk::test::WriteFile(short_tool, zyk::test::BuildPe(two_parts).bytes));  // 1.2.0.0
  zyk::test::PeSpec no_version;
  no_version.with_version = false;
  const std::string bare = folder_.Path("bare.exe");
  ASSERT_TRUE(zyk::test::WriteFile(bare, zyk::test::BuildPe(no_version).bytes));
  const std::string text = folder_.Write("text.txt", "not an image");
  const struct {
    std::string path;
    Text version;
    int equal, greater, less;  // operators 1, 9 and 11
  } kCases[] = {
      {tool, "1.2.3.4", 1, 0, 0},
      {Windows(tool), "1.2.3.4", 1, 0, 0},
      {tool, "1.2.3.3", 0, 1, 0},
      {tool, "1.2.3.5", 0, 0, 1},
      {tool, "1.2.4.0", 0, 0, 1},
      {tool, "0.99.99.99", 0, 1, 0},
      {tool, "1.10", 0, 0, 1},       // parts compare as numbers
      {tool, "1.2.3", 0, 1, 0},      // the missing part reads as 0
      {tool, "1.2.3.4.9", 1, 0, 0},  // parts after the fourth are ignored
      {tool, "2", 0, 0, 1},
      {short_tool, "1.2", 1, 0, 0},
      {short_tool, "1.2.0.0", 1, 0, 0},
      {tool, "", 0, 0, 0},  // no version text at all
      {tool, {}, 0, 0, 0},
      {bare, "1.2.3.4", 0, 0, 0},
      {text, "1.2.3.4", 0, 0, 0},
      {folder_.Path("missing.exe"), "1.2.3.4", 0, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("FILEVERSION", 1, c.path, c.version), c.equal) << c.path << Show(c.version);
    EXPECT_EQ(Eval("FILEVERSION", 9, c.path, c.version), c.greater) << c.path << Show(c.version);
    EXPECT_EQ(Eval("FILEVERSION", 11, c.path, c.version), c.less) << c.path << Show(c.version);
  }
  for (std::uint32_t op : {8u, 10u, 12u, 5u}) {
    EXPECT_EQ(Eval("FILEVERSION", op, tool, "1.2.3.4"), 0) << op;
  }
}

// ---- Profile, locale, percentage ----------------------------------------------------------

TEST_F(ConditionsTest, ProfileComparesTheStoredAttribute) {
  profile_[{"Group", "Name"}] = "abc";
  profile_[{"Group", "Count"}] = " +12";
  const struct {
    Text group;
    Text name;
    std::uint32_t op;
    Text expected;
    int result;
  } kCases[] = {
      {"Group", "Name", 1, "ABC", 1},
      {"Group", "Name", 8, "ABC", 0},
      {"Group", "Count", 9, "3", 1},
      {"Group", "Count", 13, "3", 0},  // as texts, " +12" sorts first
      {"Group", "Missing", 8, "x", 1},
      {"Group", "Missing", 6, "x", 1},
      {"Group", "Missing", 1, "x", 0},
      {"Other", "Name", 3, "x", 1},
      {{}, "Name", 8, "x", 1},
      {"Group", "Name", 1, {}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("PROFILE", c.op, c.group, c.name, c.expected), c.result)
        << Show(c.group) << "/" << Show(c.name) << " op " << c.op;
  }
  facts_.read_profile = nullptr;
  EXPECT_EQ(Eval("PROFILE", 1, "Group", "Name", "abc"), 0);
  EXPECT_EQ(Eval("PROFILE", 8, "Group", "Name", "abc"), 1);
}

TEST_F(ConditionsTest, LocaleIsLanguageThenCountry) {
  plat::testing::SetFakeLocaleName("en_US.UTF-8");
  EXPECT_EQ(Eval("LOCALE", 1, "enu_usa"), 1);
  EXPECT_EQ(Eval("LOCALE", 2, "ENU_"), 1);
  EXPECT_EQ(Eval("LOCALE", 1, "ENG_GBR"), 0);
  plat::testing::SetFakeLocaleName("C");
  EXPECT_EQ(Eval("LOCALE", 1, "Unknown Locale"), 1);
  EXPECT_EQ(Eval("LOCALE", 8, {}), 0);
  // A locale read once for many conditions is the one compared.
  facts_.locale = "ENU_USA";
  EXPECT_EQ(Eval("LOCALE", 1, "enu_usa"), 1);
  EXPECT_EQ(Eval("LOCALE", 1, "Unknown Locale"), 0);
}

TEST_F(ConditionsTest, PercentageMatchesSegmentsUpToTheThreshold) {
  for (const char* segment : {"0", "1", "50", "9998", "9999"}) {
    facts_.segment = segment;
    EXPECT_EQ(Eval("PERCENTAGE", 0, {}, "9999"), 1) << segment;
    EXPECT_EQ(Eval("PERCENTAGE", 0, {}, "x"), 0) << segment;
  }
  facts_.segment = "50";
  const struct {
    Text threshold;
    int result;
  } kCases[] = {
      {"50", 1}, {"49", 0}, {" +60", 1}, {"-1", 0}, {"50%", 0}, {"", 0}, {{}, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Eval("PERCENTAGE", 7, {}, c.threshold), c.result) << Show(c.threshold);
  }
  facts_.segment = "abc";
  EXPECT_EQ(Eval("PERCENTAGE", 0, {}, "9999"), 0);
}

// ---- Folder keywords ----------------------------------------------------------------------

TEST_F(ConditionsTest, ExpandsTheFirstFolderKeyword) {
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, "/win");
  plat::testing::SetSpecialFolder(plat::kCsidlSystem, "/win/system32");
  const struct {
    Text path;
    Text expanded;
  } kCases[] = {
      {"<WINDIR>\\notepad.exe", "\\win\\notepad.exe"},
      {"<WINSYSDIR>\\cmd.exe", "\\win\\system32\\cmd.exe"},
      {"pre<WINDIR>post", "pre\\winpost"},
      {"<WINDIR>\\<WINDIR>", "\\win\\<WINDIR>"},  // only the first
      {">x<WINDIR>", ">x\\win"},
      {"<WINDIR>>", "\\win>"},
      {"plain\\path.txt", "plain\\path.txt"},
      {"", ""},
      {"<NOPE>\\x", {}},
      {"<windir>\\x", {}},  // keywords are exact
      {"<>\\x", {}},
      {"<WINDIR\\x", {}},
      {"x>y<WINDIR", {}},
      {"<" + std::string(129, 'W') + ">", {}},
      {{}, {}},
  };
  for (const auto& c : kCases) EXPECT_EQ(Expand(c.path), c.expanded) << Show(c.path);
}

TEST_F(ConditionsTest, UnsetFoldersDoNotExpand) {
  for (const char* path :
       {"<WINDIR>\\a", "<WINSYSDIR>\\a", "<PROGRAMFILES>\\a", "<COMMONFILES>\\a", "<TARGETDIR>a"}) {
    EXPECT_EQ(Expand(path), std::nullopt) << path;
  }
}

TEST_F(ConditionsTest, ProgramFoldersFollowThePlatform) {
  plat::testing::SetSpecialFolder(plat::kCsidlProgramFiles, "/pf");
  plat::testing::SetSpecialFolder(plat::kCsidlProgramFilesX86, "/pf86");
  plat::testing::SetSpecialFolder(plat::kCsidlProgramFilesCommon, "/cf");
  plat::testing::SetSpecialFolder(plat::kCsidlProgramFilesCommonX86, "/cf86");
  const struct {
    const char* platform;
    const char* program_files;
    const char* common_files;
  } kCases[] = {
      {"WIN32", "\\pf86", "\\cf86"}, {"win32", "\\pf86", "\\cf86"}, {"Win32", "\\pf86", "\\cf86"},
      {"wIN32", "\\pf", "\\cf"},     {"WIN64", "\\pf", "\\cf"},     {"", "\\pf", "\\cf"},
      {nullptr, "\\pf", "\\cf"},
  };
  for (const auto& c : kCases) {
    const char* shown = c.platform != nullptr ? c.platform : "(none)";
    EXPECT_EQ(Expand("<PROGRAMFILES>", c.platform), c.program_files) << shown;
    EXPECT_EQ(Expand("<COMMONFILES>", c.platform), c.common_files) << shown;
  }
}

TEST_F(ConditionsTest, FoldersMustFitTheirLimits) {
  // The system folder: at most 256 characters.
  const std::string system256 = "/" + std::string(255, 's');
  plat::testing::SetSpecialFolder(plat::kCsidlSystem, system256.c_str());
  EXPECT_EQ(Expand("<WINSYSDIR>"), Windows(system256));
  const std::string system257 = "/" + std::string(256, 's');
  plat::testing::SetSpecialFolder(plat::kCsidlSystem, system257.c_str());
  EXPECT_EQ(Expand("<WINSYSDIR>"), std::nullopt);
  // Any folder: at most 256 bytes of UTF-8.
  std::string folder = "/";
  for (int i = 0; i < 127; ++i) folder += "\xC3\xA9";  // 255 bytes
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, folder.c_str());
  EXPECT_EQ(Expand("<WINDIR>x"), Windows(folder) + "x");
  folder += "\xC3\xA9";
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, folder.c_str());
  EXPECT_EQ(Expand("<WINDIR>x"), std::nullopt);
  char resolved[kFolderTextCapacity] = "old";
  EXPECT_EQ(ResolveFolderKeyword("WINDIR", "WIN64", resolved, nullptr), 0);
  EXPECT_STREQ(resolved, "");
}

TEST_F(ConditionsTest, ParentComponentsAreRefusedInEitherSeparator) {
  plat::testing::SetSpecialFolder(plat::kCsidlWindows, "/win");
  const struct {
    const char* path;
    bool refused;
  } kCases[] = {
      {"<WINDIR>\\..\\x", true},
      {"<WINDIR>/../x", true},
      {"a\\..", true},
      {"..\\a", true},
      {"..", true},
      {"a/..\\b", true},
      {"<WINDIR>..\\x", false},  // "\win.." is a name
      {"a\\...\\b", false},
      {"a..b\\c", false},
      {"..a\\b", false},
      {"a\\.\\b", false},
      {"a\\b..", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Expand(c.path).has_value(), !c.refused) << c.path;
  }
  // The keyword expansion alone keeps them.
  char* out = nullptr;
  ASSERT_EQ(ExpandFolderMacro("<WINDIR>\\..\\x", "WIN64", &out, nullptr), 1);
  EXPECT_STREQ(out, "\\win\\..\\x");
  TrackedFree(out);
}

TEST_F(ConditionsTest, ExpansionFailsCleanlyWithoutMemoryOrArguments) {
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(ExpandPathMacros("plain", "WIN64", nullptr, nullptr), 0);
  EXPECT_EQ(ExpandFolderMacro(nullptr, "WIN64", &out, nullptr), 0);
  EXPECT_EQ(out, nullptr);
  {
    plat::testing::HeapFailureScope no_memory(0);
    out = reinterpret_cast<char*>(1);
    EXPECT_EQ(ExpandPathMacros("plain", "WIN64", &out, err_), 0);
    EXPECT_EQ(out, nullptr);
    // Texts that need converting cannot be compared; short ASCII ones need no memory.
    EXPECT_EQ(CondCompareText(1, "\xC3\xA9", "\xC3\xA9"), 0);
    EXPECT_EQ(CondCompareText(1, "a", "A"), 1);
  }
  EXPECT_EQ(ErrGetCode(err_), 0x73000021u);
}

}  // namespace
