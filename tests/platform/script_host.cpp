/*
 * Runs one script through the Active Scripting call sequence and turns what happens into codes and
 * plain strings a test can compare. RunScript creates the engine, attaches a RecordingSite on its
 * own stack, parses, connects, looks the function up and invokes it. The site's callbacks append
 * states and errors and count enters and leaves. The value that comes back passes through Describe
 * before it is cleared, and the site's errors are copied into the ScriptRun at the end, because
 * the site dies with the call.
 */
#include "tests/platform/script_host.h"

#include <charconv>

#include "platform/text_codec.h"

namespace zyk::test {
namespace {

std::string Narrow(std::u16string_view text) {
  std::string narrow;
  plat::Utf16ToUtf8(text, &narrow);
  return narrow;
}

// The length comes from SysStringLen instead of a search for a terminator, so text after an
// embedded NUL is kept. A null BSTR gives an empty string.
std::string Narrow(plat::Bstr text) {
  return text == nullptr ? std::string() : Narrow({text, plat::SysStringLen(text)});
}

}  // namespace

// The out pointer is cleared before the check, so a refused interface leaves null behind. Success
// adds a reference that the caller must release.
plat::HResult RecordingSite::QueryInterface(const plat::Guid& iid, void** out) {
  *out = nullptr;
  if (iid != plat::kIidIUnknown && iid != plat::kIidIActiveScriptSite) return plat::kENoInterface;
  *out = static_cast<plat::IActiveScriptSite*>(this);
  AddRef();
  return plat::kSOk;
}

plat::HResult RecordingSite::GetLCID(std::uint32_t* lcid) {
  *lcid = 0;
  return plat::kSOk;
}

plat::HResult RecordingSite::GetItemInfo(const char16_t*, std::uint32_t, plat::IUnknown**, void**) {
  return plat::kTypeEElementNotFound;
}

plat::HResult RecordingSite::GetDocVersionString(plat::Bstr* version) {
  *version = nullptr;
  return plat::kSOk;
}

plat::HResult RecordingSite::OnScriptTerminate(const plat::Variant*, const plat::ExcepInfo*) {
  return plat::kSOk;
}

plat::HResult RecordingSite::OnStateChange(plat::ScriptState state) {
  states.push_back(state);
  return plat::kSOk;
}

// The exception strings are narrowed before ExcepInfoClear, since the copies in `seen` must
// outlive the BSTRs. Both structures start zeroed, so details the engine does not fill in read as
// zero or empty.
plat::HResult RecordingSite::OnScriptError(plat::IActiveScriptError* error) {
  ReportedError seen{};
  plat::ExcepInfo info{};
  error->GetExceptionInfo(&info);
  seen.code = info.scode;
  seen.description = Narrow(info.bstrDescription);
  seen.source = Narrow(info.bstrSource);
  plat::ExcepInfoClear(&info);
  error->GetSourcePosition(&seen.context, &seen.line, &seen.position);
  // Starts null so that an engine without line text yields an empty line_text; SysFreeString
  // accepts null.
  plat::Bstr text = nullptr;
  error->GetSourceLineText(&text);
  seen.line_text = Narrow(text);
  plat::SysFreeString(text);
  errors.push_back(seen);
  return plat::kSOk;
}

plat::HResult RecordingSite::OnEnterScript() {
  ++enters;
  return plat::kSOk;
}

plat::HResult RecordingSite::OnLeaveScript() {
  ++leaves;
  return plat::kSOk;
}

std::string Describe(const plat::Variant& value) {
  switch (value.vt) {
    case plat::VT_EMPTY:
      return "EMPTY";
    case plat::VT_NULL:
      return "NULL";
    case plat::VT_BOOL:
      // A value that is neither VARIANT_TRUE nor zero also prints as false.
      return value.boolVal == plat::VARIANT_TRUE ? "BOOL:true" : "BOOL:false";
    case plat::VT_I2:
      return "I2:" + std::to_string(value.iVal);
    case plat::VT_I4:
      return "I4:" + std::to_string(value.lVal);
    case plat::VT_R8: {
      char digits[40];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // so 2.5 gives "2.5" and not a padded form. That always fits into 40 characters.
      const auto end = std::to_chars(digits, digits + sizeof digits, value.dblVal).ptr;
      return "R8:" + std::string(digits, end);
    }
    case plat::VT_BSTR:
      return "BSTR:" + Narrow(value.bstrVal);
    case plat::VT_DISPATCH:
      return value.pdispVal == nullptr ? "DISPATCH:null" : "DISPATCH";
    default:
      return "VT:" + std::to_string(value.vt);
  }
}

// The BSTR is a fresh allocation that somebody must clear; RunScript does so for the arguments it
// is given.
plat::Variant BstrArgument(std::u16string_view text) {
  plat::Variant v;
  plat::VariantInit(&v);
  v.vt = plat::VT_BSTR;
  v.bstrVal = plat::SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
  return v;
}

plat::Variant LongArgument(std::int32_t value) {
  plat::Variant v;
  plat::VariantInit(&v);
  v.vt = plat::VT_I4;
  v.lVal = value;
  return v;
}

ScriptRun RunScript(std::u16string_view script, std::u16string_view function,
                    std::vector<plat::Variant> arguments) {
  ScriptRun run;
  RecordingSite site;
  // CoUninitialize may balance only a successful CoInitializeEx, so the outcome is kept for the
  // end.
  const bool com = plat::Succeeded(plat::CoInitializeEx(plat::ComApartment::kMultithreaded));
  plat::Guid clsid{};
  plat::IActiveScript* engine = nullptr;
  plat::IActiveScriptParse* parse = nullptr;
  plat::IDispatch* dispatch = nullptr;
  const std::u16string code(script);
  const std::u16string name(function);
  // The steps sit in a lambda so that a return at the first failure still reaches the releases
  // below.
  [&] {
    // The order matters: each call needs what the one before it produced, and || stops at the
    // first failure, before a null engine or parse is used. All these failures are reported alike,
    // as E_FAIL in run.parse.
    if (plat::Failed(plat::CLSIDFromProgID(u"VBScript", &clsid)) ||
        plat::Failed(plat::CoCreateInstance(clsid, nullptr, plat::kClsctxAll,
                                            plat::kIidIActiveScript,
                                            reinterpret_cast<void**>(&engine))) ||
        plat::Failed(engine->QueryInterface(plat::kIidIActiveScriptParse,
                                            reinterpret_cast<void**>(&parse))) ||
        plat::Failed(engine->SetScriptSite(&site)) || plat::Failed(parse->InitNew())) {
      run.parse = plat::kEFail;
      return;
    }
    plat::Variant parsed;
    plat::VariantInit(&parsed);
    plat::ExcepInfo exception{};
    run.parse = parse->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                       plat::SCRIPTTEXT_ISVISIBLE, &parsed, &exception);
    plat::VariantClear(&parsed);
    plat::ExcepInfoClear(&exception);
    if (plat::Failed(run.parse)) return;
    run.start = engine->SetScriptState(plat::SCRIPTSTATE_CONNECTED);
    if (plat::Failed(run.start)) return;
    if (plat::Failed(engine->GetScriptDispatch(nullptr, &dispatch))) {
      run.lookup = plat::kEFail;
      return;
    }
    const char16_t* names[] = {name.c_str()};
    plat::DispId id = 0;
    run.lookup = dispatch->GetIDsOfNames(plat::kIidNull, names, 1, 0x800, &id);
    if (plat::Failed(run.lookup)) return;
    // Invoke takes the last argument first.
    std::vector<plat::Variant> reversed(arguments.rbegin(), arguments.rend());
    plat::DispParams params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                            static_cast<std::uint32_t>(reversed.size()), 0};
    plat::Variant result;
    plat::VariantInit(&result);
    plat::ExcepInfo exception2{};
    std::uint32_t argument_error = 0;
    run.invoke = dispatch->Invoke(id, plat::kIidNull, 0x800, plat::DISPATCH_METHOD, &params,
                                  &result, &exception2, &argument_error);
    // Described whether or not Invoke succeeded. An untouched result reads "EMPTY", so run.invoke
    // is what tells a failure from an empty value.
    run.result = Describe(result);
    plat::VariantClear(&result);
    plat::ExcepInfoClear(&exception2);
  }();
  // The interfaces go before CoUninitialize and while `site`, which the engine was given, still
  // exists.
  if (dispatch != nullptr) dispatch->Release();
  if (parse != nullptr) parse->Release();
  if (engine != nullptr) engine->Release();
  for (auto& argument : arguments) plat::VariantClear(&argument);
  if (com) plat::CoUninitialize();
  run.errors = site.errors;
  return run;
}

// VBScript returns a value by assigning to the function's name. The expression is pasted in
// unchanged: `1 + 1` gives the middle line `F = 1 + 1`.
std::u16string FunctionOf(std::u16string_view expression) {
  return u"Function F()\r\n  F = " + std::u16string(expression) + u"\r\nEnd Function\r\n";
}

}  // namespace zyk::test
