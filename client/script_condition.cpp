#include "client/script_condition.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/com.h"
#include "platform/script/automation.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "services/core/error_codes.h"
#include "services/core/error_record.h"
#include "services/core/tracked_alloc.h"

namespace {

constexpr std::uint32_t kLcidEnglish = 0x800;

// Line ids of the engine steps.
constexpr std::uint16_t kLineEngine = 80;
constexpr std::uint16_t kLineParseInterface = 83;
constexpr std::uint16_t kLineSite = 84;
constexpr std::uint16_t kLineInitNew = 86;
constexpr std::uint16_t kLineParse = 91;
constexpr std::uint16_t kLineStart = 92;
constexpr std::uint16_t kLineDispatch = 96;
constexpr std::uint16_t kLineLookup = 101;
constexpr std::uint16_t kLineInvoke = 117;

// A UTF-16 copy (NUL included) in the tracked heap. An empty text gives u"" unless
// `empty_is_none`, when it gives none.
int ToWide(const std::string& text, bool empty_is_none, char16_t** out, ErrorRecord* err) {
  *out = nullptr;
  if (text.empty() && empty_is_none) return 1;
  const auto length = static_cast<std::uint32_t>(text.size() + 1);
  std::uint32_t count = 0;
  std::uint32_t error = plat::Utf8ToUtf16(text.c_str(), length, nullptr, 0, &count);
  if (error == win::kSuccess) {
    auto* wide = static_cast<char16_t*>(TrackedAllocZero(count * sizeof(char16_t), err));
    if (wide == nullptr) return 0;
    error = plat::Utf8ToUtf16(text.c_str(), length, wide, count, &count);
    if (error == win::kSuccess) {
      *out = wide;
      return 1;
    }
    TrackedFree(wide);
  }
  return ErrSet(err, err::kTextConversion, error, unit::kScriptCondition, 66);
}

// Everything one evaluation makes, released in a fixed order whatever the way out.
struct Evaluation {
  char16_t* script = nullptr;
  char16_t* function_name = nullptr;
  char16_t* argument = nullptr;
  bool com_initialized = false;
  ScriptSite* site = nullptr;
  plat::IActiveScript* engine = nullptr;
  plat::IActiveScriptParse* parse = nullptr;
  plat::IDispatch* dispatch = nullptr;
  plat::Variant parse_result{};
  plat::Variant argument_value{};
  plat::Variant result{};
  plat::ExcepInfo parse_exception{};
  plat::ExcepInfo call_exception{};

  Evaluation() {
    plat::VariantInit(&parse_result);
    plat::VariantInit(&argument_value);
    plat::VariantInit(&result);
    result.vt = plat::VT_I2;
  }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  void CleanUp() {
    plat::VariantClear(&argument_value);
    if (dispatch != nullptr) std::exchange(dispatch, nullptr)->Release();
    plat::VariantClear(&parse_result);
    if (parse != nullptr) std::exchange(parse, nullptr)->Release();
    if (engine != nullptr) std::exchange(engine, nullptr)->Release();
    if (site != nullptr) std::exchange(site, nullptr)->Release();
    if (com_initialized) {
      com_initialized = false;
      plat::CoUninitialize();
    }
    plat::VariantClear(&result);
    plat::ExcepInfoClear(&parse_exception);
    plat::ExcepInfoClear(&call_exception);
    TrackedFree(std::exchange(script, nullptr));
    TrackedFree(std::exchange(function_name, nullptr));
    TrackedFree(std::exchange(argument, nullptr));
  }

  // A failed step: the site's text when the script reported an error, else the HRESULT.
  int Fail(plat::HResult hr, std::uint16_t line, ErrorRecord* err) {
    const auto sub_code = static_cast<std::uint32_t>(hr);
    if (site->error_text_length() != 0) {
      ErrSetWithText(err, err::kInternalArgument, sub_code, unit::kScriptSite, line,
                     site->error_text(), 0);
    } else {
      ErrSetCallout(err, err::kScriptCondition, sub_code, unit::kScriptEngine, line);
    }
    if (engine != nullptr) engine->Close();
    CleanUp();
    return 0;
  }
};

// True, or a number greater than 0. A 16-bit value is read as one: through a 32-bit view
// a negative Integer would count as a large positive number.
std::uint32_t ConditionMet(const plat::Variant& value) {
  switch (value.vt) {
    case plat::VT_BOOL:
      return value.boolVal == plat::VARIANT_TRUE ? 1 : 0;
    case plat::VT_I2:
      return value.iVal > 0 ? 1 : 0;
    case plat::VT_I4:
      return value.lVal > 0 ? 1 : 0;
    case plat::VT_R8:
      return value.dblVal > 0 ? 1 : 0;
    default:
      return 0;
  }
}

// Cuts `text` to at most `capacity` - 1 bytes without splitting a UTF-8 character.
std::size_t CutLength(const char* text, std::size_t length, std::size_t capacity) {
  if (length < capacity) return length;
  std::size_t cut = capacity - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

void VbsConditionArgsDtor(VbsConditionArgs* args) {
  if (args == nullptr) return;
  std::string().swap(args->script);
  std::string().swap(args->function_name);
  std::string().swap(args->argument);
}

int CondEvaluateVbScript(const char* script, const char* function_name, const char* argument,
                         std::uint32_t* result, ErrorRecord* err) {
  ErrClear(err);
  if (result == nullptr) return ErrSet(err, err::kBadParameter, 0, unit::kScriptCondition, 52);
  VbsConditionArgs args{script != nullptr ? script : "",
                        function_name != nullptr ? function_name : "", std::string(), err};
  if (argument != nullptr) args.argument = argument;
  const int ok = EvaluateVBScriptCondition(&args, result);
  VbsConditionArgsDtor(&args);
  return ok;
}

int EvaluateVBScriptCondition(VbsConditionArgs* args, std::uint32_t* result) {
  *result = 0;
  ErrorRecord* err = args->err;
  if (args->script.empty() && args->function_name.empty()) {
    return ErrSet(err, err::kInternalArgument, 0, unit::kScriptCondition, 58);
  }

  Evaluation e;
  if (!ToWide(args->script, false, &e.script, err) ||
      !ToWide(args->function_name, false, &e.function_name, err) ||
      !ToWide(args->argument, true, &e.argument, err)) {
    e.CleanUp();
    return 0;
  }

  // A thread already in another apartment still runs the script; only a call that
  // initialised COM here is undone.
  e.com_initialized = plat::Succeeded(plat::CoInitializeEx(plat::ComApartment::kMultithreaded));

  e.site = ScriptSite::Create(err);
  if (e.site == nullptr) {
    e.CleanUp();
    return 0;
  }
  e.site->AddRef();

  plat::Guid clsid{};
  plat::HResult hr = plat::CLSIDFromProgID(u"VBScript", &clsid);
  if (plat::Failed(hr)) return e.Fail(hr, kLineEngine, err);
  hr = plat::CoCreateInstance(clsid, nullptr, plat::kClsctxAll, plat::kIidIActiveScript,
                              reinterpret_cast<void**>(&e.engine));
  if (plat::Failed(hr)) return e.Fail(hr, kLineEngine, err);
  hr = e.engine->QueryInterface(plat::kIidIActiveScriptParse, reinterpret_cast<void**>(&e.parse));
  if (plat::Failed(hr)) return e.Fail(hr, kLineParseInterface, err);
  hr = e.engine->SetScriptSite(e.site);
  if (plat::Failed(hr)) return e.Fail(hr, kLineSite, err);
  hr = e.parse->InitNew();
  if (plat::Failed(hr)) return e.Fail(hr, kLineInitNew, err);
  hr = e.parse->ParseScriptText(e.script, nullptr, nullptr, nullptr, 0, 0,
                                plat::SCRIPTTEXT_ISVISIBLE, &e.parse_result, &e.parse_exception);
  if (plat::Failed(hr)) return e.Fail(hr, kLineParse, err);
  hr = e.engine->SetScriptState(plat::SCRIPTSTATE_CONNECTED);
  if (plat::Failed(hr)) return e.Fail(hr, kLineStart, err);
  hr = e.engine->GetScriptDispatch(nullptr, &e.dispatch);
  if (plat::Failed(hr)) return e.Fail(hr, kLineDispatch, err);
  plat::DispId member = 0;
  const char16_t* names[] = {e.function_name};
  hr = e.dispatch->GetIDsOfNames(plat::kIidNull, names, 1, kLcidEnglish, &member);
  if (plat::Failed(hr)) return e.Fail(hr, kLineLookup, err);

  plat::DispParams params{nullptr, nullptr, 0, 0};
  if (e.argument != nullptr) {
    e.argument_value.vt = plat::VT_BSTR;
    e.argument_value.bstrVal = plat::SysAllocString(e.argument);
    if (e.argument_value.bstrVal == nullptr) {
      e.CleanUp();
      throw plat::ComException{plat::kEOutOfMemory};
    }
    params.rgvarg = &e.argument_value;
    params.cArgs = 1;
  }
  std::uint32_t argument_error = 0;
  hr = e.dispatch->Invoke(member, plat::kIidNull, kLcidEnglish, plat::DISPATCH_METHOD, &params,
                          &e.result, &e.call_exception, &argument_error);
  if (plat::Failed(hr)) return e.Fail(hr, kLineInvoke, err);

  *result = ConditionMet(e.result);
  e.CleanUp();
  return 1;
}

ScriptSite* ScriptSite::Create(ErrorRecord* err) {
  void* block = TrackedAllocZero(sizeof(ScriptSite), err);
  return block == nullptr ? nullptr : new (block) ScriptSite;
}

ScriptSite::ScriptSite() {
  plat::ComModuleLock();
}

ScriptSite::~ScriptSite() {
  plat::ComModuleUnlock();
}

plat::HResult ScriptSite::QueryInterface(const plat::Guid& iid, void** out) {
  return plat::QueryInterfaceOf<plat::IActiveScriptSite, plat::IActiveScriptSiteWindow>(this, iid,
                                                                                        out);
}

std::uint32_t ScriptSite::AddRef() {
  return ++refs_;
}

std::uint32_t ScriptSite::Release() {
  const std::uint32_t refs = --refs_;
  if (refs == 0) {
    this->~ScriptSite();
    TrackedFree(this);
  }
  return refs;
}

plat::HResult ScriptSite::GetLCID(std::uint32_t* lcid) {
  if (lcid == nullptr) return plat::kEPointer;
  *lcid = 0;
  return plat::kSOk;
}

plat::HResult ScriptSite::GetItemInfo(const char16_t*, std::uint32_t, plat::IUnknown**, void**) {
  return plat::kTypeEElementNotFound;
}

plat::HResult ScriptSite::GetDocVersionString(plat::Bstr* version) {
  if (version == nullptr) return plat::kEPointer;
  *version = nullptr;
  return plat::kSOk;
}

plat::HResult ScriptSite::OnScriptTerminate(const plat::Variant*, const plat::ExcepInfo*) {
  return plat::kSOk;
}

plat::HResult ScriptSite::OnStateChange(plat::ScriptState) {
  return plat::kSOk;
}

plat::HResult ScriptSite::OnScriptError(plat::IActiveScriptError* error) {
  if (error == nullptr) return plat::kSOk;
  plat::Bstr line_text = nullptr;
  error->GetSourceLineText(&line_text);
  std::uint32_t context = 0;
  std::uint32_t line = 0;
  std::int32_t position = 0;
  error->GetSourcePosition(&context, &line, &position);

  // Only the first units can reach the buffer; a pair is not split where they are cut.
  std::uint32_t units = plat::SysStringLen(line_text);
  if (units > kErrorTextSize) {
    units = kErrorTextSize;
    if (line_text[units - 1] >= 0xD800 && line_text[units - 1] <= 0xDBFF) --units;
  }
  char narrow[kErrorTextSize * 3 + 1];
  std::uint32_t narrow_length = 0;
  if (units != 0 && plat::Utf16ToUtf8(line_text, units, narrow, sizeof narrow - 1,
                                      &narrow_length) != win::kSuccess) {
    narrow_length = 0;
  }
  narrow[narrow_length] = '\0';
  plat::SysFreeString(line_text);

  char text[sizeof narrow + 64];
  const int length = std::snprintf(
      text, sizeof text, "Script Error: Line[%i] Position[%i] LineText[%s]", static_cast<int>(line),
      static_cast<int>(static_cast<std::uint32_t>(position) + 1u), narrow);
  if (length <= 0) return plat::kSOk;
  const std::size_t kept = CutLength(text, static_cast<std::size_t>(length), kErrorTextSize);
  std::memcpy(error_text_, text, kept);
  error_text_[kept] = '\0';
  error_text_length_ = static_cast<std::uint32_t>(kept);
  return plat::kSOk;
}

plat::HResult ScriptSite::OnEnterScript() {
  return plat::kSOk;
}

plat::HResult ScriptSite::OnLeaveScript() {
  return plat::kSOk;
}

plat::HResult ScriptSite::GetWindow(void** window) {
  if (window == nullptr) return plat::kEPointer;
  *window = window_;
  return plat::kSOk;
}

plat::HResult ScriptSite::EnableModeless(int) {
  return plat::kSOk;
}
