/*
 * Puts the VBScript parser and interpreter behind the COM Active Scripting interfaces. A host
 * creates an engine, may give it a site, calls InitNew and adds blocks with ParseScriptText; these
 * run at once in the started or connected state and otherwise wait for SetScriptState.
 * GetScriptDispatch exposes the script's procedures through an object that forwards to the engine.
 * Script code runs between Enter and Leave, and while it does, calls that would run, parse or
 * close are refused. Faults thrown during parsing or running become an HRESULT in Report, which
 * hands the site an error object.
 */
#include "platform/script/vbs_engine.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/vbs_errors.h"
#include "platform/script/vbs_interpreter.h"
#include "platform/script/vbs_lexer.h"
#include "platform/script/vbs_parser.h"
#include "platform/script/vbs_value.h"

namespace plat {
namespace {

using vbs::Fault;
using vbs::Type;
using vbs::Value;

// The text of line `line` (from 0), without its line break.
std::u16string_view LineOf(std::u16string_view source, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t n = 0; n < line && start < source.size(); ++n) {
    while (start < source.size() && source[start] != u'\r' && source[start] != u'\n') ++start;
    if (start < source.size()) {
      start += (source[start] == u'\r' && start + 1 < source.size() && source[start + 1] == u'\n')
                   ? 2
                   : 1;
    }
  }
  std::size_t end = start;
  while (end < source.size() && source[end] != u'\r' && source[end] != u'\n') ++end;
  return source.substr(start, end - start);
}

// Holds its own copies of the texts, since a site may keep the object after ParseScriptText has
// dropped the failing block or the engine is gone.
class ScriptErrorObject final : public ComObject<ScriptErrorObject, IActiveScriptError> {
 public:
  ScriptErrorObject(const Fault& fault, std::u16string_view line_text, std::uint32_t line,
                    std::uint32_t context)
      : code_(fault.code),
        description_(vbs::ErrorDescription(fault.code)),
        line_text_(line_text),
        line_(line),
        column_(fault.column),
        context_(context) {
    if (!fault.name.empty()) description_ += u": '" + fault.name + u"'";
  }
  ScriptErrorObject(const ScriptErrorObject&) = delete;
  ScriptErrorObject& operator=(const ScriptErrorObject&) = delete;

  HResult GetExceptionInfo(ExcepInfo* info) override {
    if (info == nullptr) return kEPointer;
    // Zeroes the fields that Fill doesn't set.
    std::memset(info, 0, sizeof *info);
    return Fill(info);
  }

  HResult GetSourcePosition(std::uint32_t* context, std::uint32_t* line,
                            std::int32_t* position) override {
    // Each output is optional here, so a null pointer is skipped and not treated as an error.
    if (context != nullptr) *context = context_;
    if (line != nullptr) *line = line_;
    if (position != nullptr) *position = static_cast<std::int32_t>(column_);
    return kSOk;
  }

  HResult GetSourceLineText(Bstr* text) override {
    if (text == nullptr) return kEPointer;
    *text = SysAllocStringLen(line_text_.data(), static_cast<std::uint32_t>(line_text_.size()));
    return *text == nullptr ? kEOutOfMemory : kSOk;
  }

  // The details for an exception record.
  HResult Fill(ExcepInfo* info) const {
    info->scode = code_;
    info->bstrSource = SysAllocString(vbs::IsCompileError(code_) ? u"VBScript compilation error"
                                                                 : u"VBScript runtime error");
    info->bstrDescription =
        SysAllocStringLen(description_.data(), static_cast<std::uint32_t>(description_.size()));
    // With one of the two strings missing the record is cleared, so a caller doesn't get a
    // half-filled one. On success the strings belong to the caller.
    if (info->bstrSource == nullptr || info->bstrDescription == nullptr) {
      ExcepInfoClear(info);
      return kEOutOfMemory;
    }
    return kSOk;
  }

 private:
  friend ComObject;
  // Private, so the object's life is ended by Release and not by a stray delete or a stack
  // instance.
  ~ScriptErrorObject() = default;

  HResult code_;
  std::u16string description_;
  std::u16string line_text_;
  std::uint32_t line_;
  std::uint32_t column_;
  std::uint32_t context_;
};

// Accepts plain values only; a by-reference or array variant falls to the default and is a type
// mismatch.
HResult FromVariant(const Variant& variant, vbs::Runtime& runtime, Value* value) {
  switch (variant.vt) {
    case VT_EMPTY:
      *value = Value();
      return kSOk;
    case VT_NULL:
      *value = Value::Null();
      return kSOk;
    case VT_I2:
      *value = Value::Integer(variant.iVal);
      return kSOk;
    case VT_I4:
      *value = Value::Long(variant.lVal);
      return kSOk;
    case VT_R8:
      // Infinities and NaN are refused, so they don't enter the script through an argument.
      if (!std::isfinite(variant.dblVal)) return kDispETypeMismatch;
      *value = Value::Double(variant.dblVal);
      return kSOk;
    case VT_BOOL:
      *value = Value::Bool(variant.boolVal != VARIANT_FALSE);
      return kSOk;
    case VT_BSTR:
      // A null BSTR counts as an empty string. The length comes from SysStringLen, not from a
      // terminator, so embedded zeros survive. A Fault raised while making the string is turned
      // into an HRESULT here.
      try {
        *value = Value::Text(runtime.MakeString(std::u16string_view(
            variant.bstrVal == nullptr ? u"" : variant.bstrVal, SysStringLen(variant.bstrVal))));
      } catch (const Fault&) {
        return kEOutOfMemory;
      }
      return kSOk;
    case VT_DISPATCH:
      // Only a null object pointer gets in, as Nothing; actual objects are refused.
      if (variant.pdispVal != nullptr) return kDispETypeMismatch;
      *value = Value::Nothing();
      return kSOk;
    default:
      return kDispETypeMismatch;
  }
}

// The variant starts out empty, and the string case sets vt only once its copy exists, so a failed
// allocation leaves a valid empty variant. The caller owns the returned string.
HResult ToVariant(const Value& value, Variant* variant) {
  VariantInit(variant);
  switch (value.type) {
    case Type::kEmpty:
      break;
    case Type::kNull:
      variant->vt = VT_NULL;
      break;
    case Type::kBoolean:
      variant->vt = VT_BOOL;
      // The COM true value is -1, so the bool can't simply be copied.
      variant->boolVal = value.boolean ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case Type::kInteger:
      variant->vt = VT_I2;
      variant->iVal = static_cast<std::int16_t>(value.integer);
      break;
    case Type::kLong:
      variant->vt = VT_I4;
      variant->lVal = value.integer;
      break;
    case Type::kDouble:
      variant->vt = VT_R8;
      variant->dblVal = value.real;
      break;
    case Type::kString: {
      const std::u16string_view text = value.text.view();
      Bstr copy = SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
      if (copy == nullptr) return kEOutOfMemory;
      variant->vt = VT_BSTR;
      variant->bstrVal = copy;
      break;
    }
    case Type::kObject:
      variant->vt = VT_DISPATCH;
      variant->pdispVal = nullptr;
      break;
  }
  return kSOk;
}

// Moves from uninitialized through InitNew to initialized, and on to started, connected or
// disconnected. Closed is final: InitNew demands the uninitialized state, and Live fails after
// Close.
class Engine final : public ComObject<Engine, IActiveScript, IActiveScriptParse> {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  HResult SetScriptSite(IActiveScriptSite* site) override {
    if (site == nullptr) return kEPointer;
    // A site is set once and can't be replaced; it may come before or after InitNew.
    if (site_ != nullptr || state_ == SCRIPTSTATE_CLOSED) return kEUnexpected;
    site->AddRef();
    site_ = site;
    return kSOk;
  }

  HResult GetScriptSite(const Guid& iid, void** site) override {
    if (site == nullptr) return kEPointer;
    *site = nullptr;
    if (site_ == nullptr) return kEFail;
    return site_->QueryInterface(iid, site);
  }

  HResult SetScriptState(ScriptState state) override {
    // Refuses a site that calls back while script code is running.
    if (running_ || !Live()) return kEUnexpected;
    switch (state) {
      case SCRIPTSTATE_STARTED:
      case SCRIPTSTATE_CONNECTED: {
        Hold hold(this);
        ChangeState(state);
        return RunPending(nullptr);
      }
      case SCRIPTSTATE_DISCONNECTED:
        // Can be reached only from connected. Procedures can still be invoked afterwards, but
        // newly parsed blocks wait until the state is set to started or connected again.
        if (state_ != SCRIPTSTATE_CONNECTED) return kEUnexpected;
        ChangeState(state);
        return kSOk;
      case SCRIPTSTATE_INITIALIZED:
        return kENotImpl;
      default:
        return kEInvalidArg;
    }
  }

  HResult GetScriptState(ScriptState* state) override {
    if (state == nullptr) return kEPointer;
    *state = state_;
    return kSOk;
  }

  HResult Close() override {
    // Closing now would destroy the interpreter under the code it is executing.
    if (running_) return kEUnexpected;
    if (state_ == SCRIPTSTATE_CLOSED) return kSOk;
    Hold hold(this);
    // The state changes while the site is still attached, so the site hears of it; a nested Close
    // from that notification finds the closed state and returns at once.
    ChangeState(SCRIPTSTATE_CLOSED);
    // The interpreter was built on a reference to the runtime and fed with scripts parsed from
    // sources_, so it has to go first and the runtime last.
    interpreter_.reset();
    sources_.clear();
    runtime_.reset();
    if (site_ != nullptr) {
      IActiveScriptSite* site = site_;
      // Cleared before Release, so code run by the release no longer finds the site here.
      site_ = nullptr;
      site->Release();
    }
    return kSOk;
  }

  HResult GetScriptDispatch(const char16_t* item_name, IDispatch** dispatch) override;

  HResult InitNew() override {
    if (state_ != SCRIPTSTATE_UNINITIALIZED || runtime_) return kEUnexpected;
    try {
      runtime_ = std::make_unique<vbs::Runtime>();
      interpreter_ = std::make_unique<vbs::Interpreter>(*runtime_);
    } catch (...) {
      // Both pointers return to null and the state is still uninitialized, so InitNew can be tried
      // again.
      interpreter_.reset();
      runtime_.reset();
      return kEOutOfMemory;
    }
    ChangeState(SCRIPTSTATE_INITIALIZED);
    return kSOk;
  }

  HResult ParseScriptText(const char16_t* code, const char16_t* item_name, IUnknown*,
                          const char16_t*, std::uint64_t source_context,
                          std::uint32_t starting_line, std::uint32_t flags, Variant* result,
                          ExcepInfo* exception) override {
    if (running_ || !Live()) return kEUnexpected;
    // There are no named items; code goes into the one global scope. GetScriptDispatch keeps the
    // same rule.
    if (item_name != nullptr) return kEInvalidArg;
    if ((flags & SCRIPTTEXT_ISEXPRESSION) != 0) return kENotImpl;
    if (result != nullptr) VariantInit(result);
    Hold hold(this);
    std::size_t length = 0;
    // The scan gives up at kMaxScriptUnits + 1, which is enough to know that the text is too long
    // without walking the rest.
    if (code != nullptr) {
      while (code[length] != 0 && length <= kMaxScriptUnits) ++length;
    }
    const auto index = static_cast<std::uint16_t>(sources_.size());
    try {
      // Keeps block indexes within 16 bits, so the cast of `index` above loses nothing for a block
      // that is added.
      if (sources_.size() >= 0xFFFF) return kEOutOfMemory;
      const bool too_long = length > kMaxScriptUnits;
      // An entry is added even for an overlong text, with the text left empty, because Report
      // takes the starting line and context from it.
      sources_.push_back({too_long ? std::u16string() : std::u16string(code, length), starting_line,
                          static_cast<std::uint32_t>(source_context)});
      runtime_->ResetSteps();
      if (too_long) vbs::RaiseAt(vbs::error::kOutOfMemory, 0, 0);
      interpreter_->AddBlock(vbs::ParseScript(sources_.back().text, *runtime_), index);
    } catch (Fault& fault) {
      // Ties the fault to this block, so that Report finds its text, starting line and context.
      fault.block = index;
      const HResult reported = Report(fault, exception, fault.code);
      // Close may have run inside the report.
      if (sources_.size() > index) sources_.resize(index);
      return reported;
    } catch (const std::bad_alloc&) {
      // Drops the failed block, so the next one gets the same index and positions in sources_ keep
      // matching those given to AddBlock.
      if (sources_.size() > index) sources_.resize(index);
      return kEOutOfMemory;
    }
    if (state_ == SCRIPTSTATE_STARTED || state_ == SCRIPTSTATE_CONNECTED) {
      return RunPending(exception);
    }
    return kSOk;
  }

  // The dispatch object's side.
  HResult GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                        DispId* ids) {
    if (iid != kIidNull) return kDispEUnknownInterface;
    if (names == nullptr || ids == nullptr || count == 0) return kEInvalidArg;
    if (!interpreter_) return kEUnexpected;
    HResult result = kSOk;
    ids[0] = DISPID_UNKNOWN;
    if (const vbs::Procedure* procedure = Lookup(names[0])) {
      const auto& list = interpreter_->procedures();
      for (std::size_t i = 0; i < list.size(); ++i) {
        // Ids are list positions plus one, so the first procedure is 1 and 0, the COM id of a
        // default member, matches nothing. Invoke subtracts the one again.
        if (list[i] == procedure) ids[0] = static_cast<DispId>(i + 1);
      }
    } else {
      result = kDispEUnknownName;
    }
    // Names after the first stand for arguments, which can't be addressed by name. They make the
    // call fail as a whole, although ids[0] still holds the procedure's id.
    for (std::uint32_t i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      result = kDispEUnknownName;
    }
    return result;
  }

  HResult Invoke(DispId member, const Guid& iid, std::uint16_t flags, DispParams* params,
                 Variant* result, ExcepInfo* exception, std::uint32_t* argument_error) {
    if (iid != kIidNull) return kDispEUnknownInterface;
    if (running_ || !interpreter_ ||
        (state_ != SCRIPTSTATE_STARTED && state_ != SCRIPTSTATE_CONNECTED &&
         state_ != SCRIPTSTATE_DISCONNECTED)) {
      return kEUnexpected;
    }
    const auto& list = interpreter_->procedures();
    // Either the method or the property-get flag calls the procedure; a property put alone is
    // refused.
    if (member < 1 || static_cast<std::size_t>(member) > list.size() ||
        (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
      return kDispEMemberNotFound;
    }
    if (params == nullptr || (params->cArgs != 0 && params->rgvarg == nullptr)) {
      return kEInvalidArg;
    }
    if (params->cNamedArgs != 0) return kDispENoNamedArgs;
    const vbs::Procedure& procedure = *list[static_cast<std::size_t>(member) - 1];
    // The count must match exactly, as no parameter is optional.
    if (params->cArgs != procedure.parameters.size()) return kDispEBadParamCount;
    if (result != nullptr) VariantInit(result);

    Hold hold(this);
    runtime_->ResetSteps();
    Value value;
    try {
      std::vector<Value> arguments(params->cArgs);
      for (std::uint32_t i = 0; i < params->cArgs; ++i) {
        // The last argument comes first.
        const std::uint32_t slot = params->cArgs - 1 - i;
        // Conversion happens before Enter, so a bad argument returns without the site seeing an
        // enter or leave.
        const HResult converted = FromVariant(params->rgvarg[slot], *runtime_, &arguments[i]);
        if (Failed(converted)) {
          // Reports the index within rgvarg, not the written position: of three arguments, a bad
          // first one gives 2.
          if (argument_error != nullptr && converted == kDispETypeMismatch) {
            *argument_error = slot;
          }
          return converted;
        }
      }
      Enter();
      // The inner try makes Leave run before the outer handlers, so running_ is already false when
      // Report calls the site, which may then use the engine, even Close it.
      try {
        value = interpreter_->Call(procedure, std::move(arguments));
      } catch (...) {
        Leave();
        throw;
      }
      Leave();
    } catch (Fault& fault) {
      return Report(fault, exception, kDispEException);
    } catch (const std::bad_alloc&) {
      return kEOutOfMemory;
    }
    if (result == nullptr) return kSOk;
    return ToVariant(value, result);
  }

 private:
  // A parsed block with the position the host gave for it; the context is handed back unchanged in
  // error reports.
  struct Source {
    std::u16string text;
    std::uint32_t starting_line;
    std::uint32_t context;
  };

  // Keeps the engine alive through a call that reaches the site, which may release it.
  class Hold {
   public:
    explicit Hold(Engine* engine) : engine_(engine) { engine_->AddRef(); }
    ~Hold() { engine_->Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Engine* engine_;
  };

  friend ComObject;
  // Repeats the teardown order of Close but doesn't call it: its Hold would add and release a
  // reference on an object already being destroyed.
  ~Engine() {
    interpreter_.reset();
    sources_.clear();
    runtime_.reset();
    if (site_ != nullptr) site_->Release();
  }

  bool Live() const {
    return state_ != SCRIPTSTATE_UNINITIALIZED && state_ != SCRIPTSTATE_CLOSED && interpreter_;
  }

  void ChangeState(ScriptState state) {
    // Stored before the notification, so a site that asks for the state from OnStateChange gets
    // the new one.
    state_ = state;
    if (site_ != nullptr) site_->OnStateChange(state);
  }

  void Enter() {
    // Set before the site is told, so a call made from OnEnterScript is already refused; Leave
    // clears it before OnLeaveScript, so calls from there are let in.
    running_ = true;
    if (site_ != nullptr) site_->OnEnterScript();
  }
  void Leave() {
    running_ = false;
    if (site_ != nullptr) site_->OnLeaveScript();
  }

  HResult RunPending(ExcepInfo* exception) {
    // The step count starts over on every entry from the host, here as in ParseScriptText and
    // Invoke, so one long run doesn't use up the allowance of the next.
    runtime_->ResetSteps();
    try {
      Enter();
      try {
        interpreter_->RunPending();
      } catch (...) {
        Leave();
        throw;
      }
      Leave();
    } catch (Fault& fault) {
      return Report(fault, exception, fault.code);
    } catch (const std::bad_alloc&) {
      return kEOutOfMemory;
    }
    return kSOk;
  }

  const vbs::Procedure* Lookup(const char16_t* name) const {
    if (name == nullptr) return nullptr;
    std::size_t length = 0;
    while (name[length] != 0) {
      // Stops reading once the name is longer than an identifier may be; a name of exactly
      // kMaxIdentifier units is still looked up.
      if (++length > vbs::Lexer::kMaxIdentifier) return nullptr;
    }
    return interpreter_->FindProcedure(vbs::FoldName(std::u16string_view(name, length)));
  }

  // Tells the site, or the caller's exception record when there is no site.
  HResult Report(const Fault& fault, ExcepInfo* exception, HResult unsited) {
    ScriptErrorObject* error = nullptr;
    try {
      // A fault whose block isn't in sources_ is still reported, with empty line text and context
      // 0.
      const Source* source = fault.block < sources_.size() ? &sources_[fault.block] : nullptr;
      const std::u16string_view line_text =
          source != nullptr ? LineOf(source->text, fault.line) : std::u16string_view();
      error = new ScriptErrorObject(fault, line_text,
                                    (source != nullptr ? source->starting_line : 0) + fault.line,
                                    source != nullptr ? source->context : 0);
    } catch (const std::bad_alloc&) {
      return kEOutOfMemory;
    }
    HResult result = unsited;
    if (site_ != nullptr) {
      // With a site the caller's exception record is left untouched, and the result says that the
      // error was already reported, whatever the site returns.
      site_->OnScriptError(error);
      result = kScriptEReported;
    } else if (exception != nullptr && Failed(error->Fill(exception))) {
      result = kEOutOfMemory;
    }
    // Drops the creation reference; a site that wants to keep the error must have added its own.
    error->Release();
    return result;
  }

  ScriptState state_ = SCRIPTSTATE_UNINITIALIZED;
  // An owned reference, taken in SetScriptSite and given up in Close or the destructor.
  IActiveScriptSite* site_ = nullptr;
  bool running_ = false;
  std::unique_ptr<vbs::Runtime> runtime_;
  // The position of an entry is the block number in faults, so entries may be removed only from
  // the end, or all at once on closing.
  std::vector<Source> sources_;
  std::unique_ptr<vbs::Interpreter> interpreter_;
};

// The script's procedures as the members of one dispatch object; it keeps its engine.
class ScriptDispatch final : public ComObject<ScriptDispatch, IDispatch> {
 public:
  // The reference runs one way, since the engine keeps no pointer to this object, so no cycle
  // arises. After Close the object still exists, but its calls fail with kEUnexpected.
  explicit ScriptDispatch(Engine* engine) : engine_(engine) { engine_->AddRef(); }
  ScriptDispatch(const ScriptDispatch&) = delete;
  ScriptDispatch& operator=(const ScriptDispatch&) = delete;

  HResult GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                        std::uint32_t, DispId* ids) override {
    return engine_->GetIDsOfNames(iid, names, count, ids);
  }
  HResult Invoke(DispId member, const Guid& iid, std::uint32_t, std::uint16_t flags,
                 DispParams* params, Variant* result, ExcepInfo* exception,
                 std::uint32_t* argument_error) override {
    return engine_->Invoke(member, iid, flags, params, result, exception, argument_error);
  }

 private:
  friend ComObject;
  ~ScriptDispatch() { engine_->Release(); }

  Engine* engine_;
};

// Defined down here because it needs the complete ScriptDispatch. Each call makes a new object,
// whose first reference passes to the caller.
HResult Engine::GetScriptDispatch(const char16_t* item_name, IDispatch** dispatch) {
  if (dispatch == nullptr) return kEPointer;
  *dispatch = nullptr;
  if (item_name != nullptr) return kEInvalidArg;
  if (!Live()) return kEUnexpected;
  auto* object = new (std::nothrow) ScriptDispatch(this);
  if (object == nullptr) return kEOutOfMemory;
  *dispatch = object;
  return kSOk;
}

}  // namespace

HResult VbsEngineCreate(const Guid& iid, void** out) {
  if (out == nullptr) return kEPointer;
  *out = nullptr;
  auto* engine = new (std::nothrow) Engine;
  if (engine == nullptr) return kEOutOfMemory;
  const HResult result = engine->QueryInterface(iid, out);
  // Drops the creation reference. If QueryInterface succeeded the caller's reference remains; if
  // it failed this destroys the engine.
  engine->Release();
  return result;
}

std::span<const ComClass> InProcessClasses() {
  // Static, so the returned span stays valid after the function ends.
  static constexpr ComClass kClasses[] = {
      {u"VBScript", kClsidVbScript, VbsEngineCreate},
  };
  return kClasses;
}

}  // namespace plat
