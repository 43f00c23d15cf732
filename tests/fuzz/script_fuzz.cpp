// libFuzzer target for script conditions: the first line of the input is the function name
// (with "|argument" after it when one is given), the rest is the script. Every script is run
// or refused with a script error, within the step limit and the engine's memory bounds, and
// leaves nothing behind: no tracked bytes, no module lock, no COM initialisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/script_condition.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Runaway scripts are common inputs; a smaller budget keeps them from slowing the run.
  plat::testing::SetScriptStepLimit(20000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view first = input.substr(0, line_end);
  const std::string_view script =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  const std::size_t bar = first.find('|');
  // Texts end at their first NUL, as they do when they come through marshall.
  const std::string name(first.substr(0, bar).substr(0, first.substr(0, bar).find('\0')));
  const std::string argument =
      bar == std::string_view::npos ? std::string() : std::string(first.substr(bar + 1));
  const std::string code(script.substr(0, script.find('\0')));

  const std::uint32_t before = TrackedGetBytesInUse();
  ErrorRecord* err = nullptr;
  ErrCreate(&err, 0);
  std::uint32_t result = 7;
  int ok = 0;
  try {
    ok = CondEvaluateVbScript(code.c_str(), name.c_str(),
                              bar == std::string_view::npos ? nullptr : argument.c_str(), &result,
                              err);
  } catch (const plat::ComException&) {
    // Only out of memory for the argument's copy: nothing is left to check against.
    ok = -1;
  }
  if (ok == 1 && result > 1) std::abort();
  if (ok == 0 && (result != 0 || ErrGetCode(err) == 0)) std::abort();
  ErrDestroy(&err);
  if (TrackedGetBytesInUse() != before) std::abort();
  if (plat::ComModuleLockCount() != 0) std::abort();
  if (plat::CurrentComApartment() != plat::ComApartment::kNone) std::abort();
  return 0;
}
