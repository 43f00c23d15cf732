// libFuzzer target for the condition evaluator on server-given texts: the comparison, the
// registry keywords over a small emulated registry, and the folder keyword expansion. Each
// input is a keyword index byte, an operator byte, then up to three texts separated by NUL
// bytes. Results must be 0 or 1, equality must be symmetric and the opposite of inequality,
// an expanded path never holds a ".." component, and every evaluation gives back all the
// memory it took.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/conditions.h"
#include "platform/testing.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr const char* kKeywords[] = {"REGEXISTS",  "REGVALUE", "PRODUCT-CHECK", "PROFILE",
                                     "PERCENTAGE", "M-ARCH",   "LOCALE",        "PATCH"};

constexpr char kRegistry[] =
    "REGEDIT4\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\V]\n"
    "\"S\"=\"Text 12\"\n"
    "\"D\"=dword:0000000c\n"
    "\"B\"=hex(5):00,00,00,0c\n"
    "\"Q\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff\n"
    "\"X\"=hex:c3,28,00\n"
    "\"N\"=hex(0):00,d8,41,00\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{P}]\n"
    "\"DisplayVersion\"=\"1.0\"\n";

int ReadProfile(void*, const char* group, const char* name, char** out) {
  *out = nullptr;
  if (group == nullptr || name == nullptr || std::strcmp(group, "G") != 0) return 0;
  const std::size_t length = std::strlen(name);
  *out = static_cast<char*>(TrackedAllocZero(static_cast<std::uint32_t>(length + 1), nullptr));
  if (*out == nullptr) return 0;
  std::memcpy(*out, name, length);
  return 1;
}

bool HasParentComponent(const std::string& path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (path.compare(start, i - start, "..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    plat::testing::RegistryLoad(kRegistry);
    plat::testing::SetSpecialFolder(0x24, "/win");
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  const char* keyword = kKeywords[data[0] % std::size(kKeywords)];
  const std::uint32_t op = data[1] < 200 ? data[1] % 20 : 100 + data[1] % 5;
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t i = 2; i < size && texts.size() < 3; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (texts.size() < 3) texts.push_back(current);
  const char* args[3] = {};
  for (std::size_t i = 0; i < texts.size(); ++i) args[i] = texts[i].c_str();

  const std::uint32_t before = TrackedGetBytesInUse();
  const CondFacts facts{"WIN64",     "{P}",   args[2] != nullptr ? args[2] : "50",
                        ReadProfile, nullptr, nullptr};
  const int result = CondEvaluateFacts(&facts, keyword, op, args[0], args[1], args[2]);
  Check(result == 0 || result == 1);

  const int equal = CondCompareText(1, args[0], args[1]);
  Check(equal == CondCompareText(1, args[1], args[0]));
  const int unequal = CondCompareText(8, args[0], args[1]);
  Check(equal + unequal <= 1);
  Check(CondCompareText(op, args[0], args[1]) <= 1);

  char* expanded = nullptr;
  if (ExpandPathMacros(args[0], "WIN32", &expanded, nullptr)) {
    const std::string path = expanded;
    TrackedFree(expanded);
    Check(!HasParentComponent(path));
    if (std::strchr(args[0], '<') == nullptr) Check(path == args[0]);
  } else {
    Check(expanded == nullptr);
  }
  Check(TrackedGetBytesInUse() == before);
  return 0;
}
