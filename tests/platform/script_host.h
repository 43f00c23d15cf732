// A host for the script engine tests: a site that records what the engine tells it, and a
// run of one script through the whole call sequence a host makes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/script/active_script.h"
#include "platform/script/automation.h"

namespace zyk::test {

struct ReportedError {
  plat::HResult code;
  std::uint32_t context;
  std::uint32_t line;
  std::int32_t position;
  std::string line_text;
  std::string description;
  std::string source;
};

class RecordingSite final : public plat::IActiveScriptSite {
 public:
  RecordingSite() = default;
  RecordingSite(const RecordingSite&) = delete;
  RecordingSite& operator=(const RecordingSite&) = delete;

  plat::HResult QueryInterface(const plat::Guid& iid, void** out) override;
  std::uint32_t AddRef() override { return ++refs_; }
  std::uint32_t Release() override { return --refs_; }
  plat::HResult GetLCID(std::uint32_t* lcid) override;
  plat::HResult GetItemInfo(const char16_t*, std::uint32_t, plat::IUnknown**, void**) override;
  plat::HResult GetDocVersionString(plat::Bstr* version) override;
  plat::HResult OnScriptTerminate(const plat::Variant*, const plat::ExcepInfo*) override;
  plat::HResult OnStateChange(plat::ScriptState state) override;
  plat::HResult OnScriptError(plat::IActiveScriptError* error) override;
  plat::HResult OnEnterScript() override;
  plat::HResult OnLeaveScript() override;

  std::uint32_t refs() const { return refs_; }

  std::vector<ReportedError> errors;
  std::vector<plat::ScriptState> states;
  int enters = 0;
  int leaves = 0;

 private:
  std::uint32_t refs_ = 1;
};

// The outcome of one run; the results of the steps that did not run stay S_OK.
struct ScriptRun {
  plat::HResult parse = plat::kSOk;
  plat::HResult start = plat::kSOk;
  plat::HResult lookup = plat::kSOk;
  plat::HResult invoke = plat::kSOk;
  std::string result;  // as Describe gives it
  std::vector<ReportedError> errors;
};

// "EMPTY", "NULL", "BOOL:true", "I2:5", "I4:5", "R8:2.5", "BSTR:text", "DISPATCH:null".
std::string Describe(const plat::Variant& value);

plat::Variant BstrArgument(std::u16string_view text);
plat::Variant LongArgument(std::int32_t value);

// Parses `script`, starts it and calls `function` with `arguments` (in the order written),
// stopping at the first failing step as a host does. The arguments are cleared afterwards.
ScriptRun RunScript(std::u16string_view script, std::u16string_view function = u"F",
                    std::vector<plat::Variant> arguments = {});

// A Function F whose value is `expression`.
std::u16string FunctionOf(std::u16string_view expression);

}  // namespace zyk::test
