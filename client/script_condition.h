// Script conditions: a "WIN-VBSCRIPT" condition of an update item is a VBScript program, the
// name of a function in it and an optional argument. The program runs in the "VBScript"
// Active Scripting engine on the calling thread; the function's value becomes a yes/no
// result.
//
// Errors (unit 0x200B unless said):
//   0x72000003 line 58      script text and function name both empty; no COM call is made
//   0x70000001 line 52      no result pointer
//   0x7200007B line 66      a text that is not valid UTF-8 (sub-code 1113)
//   0x73000021              out of memory for a UTF-16 copy or the site (the allocator's)
//   0x72000003 unit 0x2006  a step failed after the script reported an error through the
//                           site: sub-code the step's HRESULT, line the step's, the site's
//                           text "Script Error: Line[..] Position[..] LineText[..]" as the
//                           record's text
//   0x730000AA unit 0x400C  any other failure of an engine step: sub-code its HRESULT, line
//                           80 (engine class and creation), 83 (parse interface), 84 (site),
//                           86 (InitNew), 91 (parsing), 92 (start), 96 (dispatch), 101 (the
//                           function's name), 117 (the call)
// An out-of-memory copy of the argument for the call throws plat::ComException
// (E_OUTOFMEMORY) after everything made so far is released.
#pragma once

#include <cstdint>
#include <string>

#include "platform/script/active_script.h"

struct ErrorRecord;

// The texts of one evaluation (UTF-8, each possibly empty) and the caller's error record.
struct VbsConditionArgs {
  std::string script;
  std::string function_name;
  std::string argument;  // empty: the function is called without arguments
  ErrorRecord* err;
};

// Releases the three texts.
void VbsConditionArgsDtor(VbsConditionArgs* args);

// Clears the record, then evaluates: *result 1 when the condition is met, 0 when not. A null
// script text or function name counts as an empty one; a null or empty argument as none.
// Allocation failures of the texts throw std::bad_alloc.
int CondEvaluateVbScript(const char* script, const char* function_name, const char* argument,
                         std::uint32_t* result, ErrorRecord* err);

// Runs the script and calls the function (with the argument as its one text argument when
// there is one). *result is 1 when the value is True, or a number greater than 0 (Integer,
// Long or Double); any other value (False, numbers up to 0, texts, Empty, Null, Nothing) is
// 0. Errors go to args->err.
int EvaluateVBScriptCondition(VbsConditionArgs* args, std::uint32_t* result);

// The engine's host site. It offers no named items and no window, and keeps the text of the
// last script error. It lives in the tracked heap and holds the library's module lock while
// it lives; its reference count starts at 0 and is not thread-safe (one thread uses it).
class ScriptSite final : public plat::IActiveScriptSite, public plat::IActiveScriptSiteWindow {
 public:
  static constexpr std::uint32_t kErrorTextSize = 1024;

  // A new site without references, or null with the allocator's error in `err`.
  static ScriptSite* Create(ErrorRecord* err);

  ScriptSite(const ScriptSite&) = delete;
  ScriptSite& operator=(const ScriptSite&) = delete;

  plat::HResult QueryInterface(const plat::Guid& iid, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;

  plat::HResult GetLCID(std::uint32_t* lcid) override;
  plat::HResult GetItemInfo(const char16_t* name, std::uint32_t mask, plat::IUnknown** item,
                            void** type_info) override;
  plat::HResult GetDocVersionString(plat::Bstr* version) override;
  plat::HResult OnScriptTerminate(const plat::Variant* result,
                                  const plat::ExcepInfo* exception) override;
  plat::HResult OnStateChange(plat::ScriptState state) override;
  // Keeps "Script Error: Line[%i] Position[%i] LineText[%S]": the line as the engine
  // reports it, the character position plus 1 and the line text, cut (at a character) to
  // fit the buffer with its NUL.
  plat::HResult OnScriptError(plat::IActiveScriptError* error) override;
  plat::HResult OnEnterScript() override;
  plat::HResult OnLeaveScript() override;

  plat::HResult GetWindow(void** window) override;
  plat::HResult EnableModeless(int enable) override;

  // 0 until a script error was seen.
  std::uint32_t error_text_length() const { return error_text_length_; }
  const char* error_text() const { return error_text_; }

 private:
  ScriptSite();
  ~ScriptSite();

  std::uint32_t refs_ = 0;
  void* window_ = nullptr;
  std::uint32_t error_text_length_ = 0;
  char error_text_[kErrorTextSize] = {};
};
