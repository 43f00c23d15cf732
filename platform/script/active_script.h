// The Active Scripting interfaces between a script engine and its host: the engine
// (IActiveScript, IActiveScriptParse), the host's site (IActiveScriptSite and its window
// side) and the error object the engine hands the site.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/script/automation.h"

namespace plat {

inline constexpr Guid kClsidVbScript{
    0xB54F3741, 0x5B07, 0x11CF, {0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8}};
inline constexpr Guid kIidIActiveScript{
    0xBB1A2AE1, 0xA4F9, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
// The parse interface of 64-bit hosts (source context cookies are 64 bits wide).
inline constexpr Guid kIidIActiveScriptParse{
    0xC7EF7658, 0xE1EE, 0x480E, {0x97, 0xEA, 0xD5, 0x2C, 0xB4, 0xD7, 0x6D, 0x17}};
inline constexpr Guid kIidIActiveScriptSite{
    0xDB01A1E3, 0xA42B, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr Guid kIidIActiveScriptSiteWindow{
    0xD10F6761, 0x83E9, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr Guid kIidIActiveScriptError{
    0xEAE1BA61, 0xA4ED, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};

// The script raised an error and the engine has told the site through OnScriptError (the
// same number is given for a syntax error reported that way).
inline constexpr HResult kScriptEReported = static_cast<HResult>(0x80020101);
// The site names no such item.
inline constexpr HResult kTypeEElementNotFound = static_cast<HResult>(0x8002802B);

enum ScriptState : std::uint32_t {
  SCRIPTSTATE_UNINITIALIZED = 0,
  SCRIPTSTATE_STARTED = 1,
  SCRIPTSTATE_CONNECTED = 2,
  SCRIPTSTATE_DISCONNECTED = 3,
  SCRIPTSTATE_CLOSED = 4,
  SCRIPTSTATE_INITIALIZED = 5,
};

// Flags of ParseScriptText.
inline constexpr std::uint32_t SCRIPTTEXT_ISVISIBLE = 0x2;
inline constexpr std::uint32_t SCRIPTTEXT_ISEXPRESSION = 0x20;
inline constexpr std::uint32_t SCRIPTTEXT_ISPERSISTENT = 0x40;

class IActiveScriptError : public IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIActiveScriptError;

  // A copy of the error's details; the texts become the caller's.
  virtual HResult GetExceptionInfo(ExcepInfo* info) = 0;
  // The source context cookie of the failing text, its line (counted from 0 plus the text's
  // starting line) and the character position in that line (from 0). Null outputs are
  // skipped.
  virtual HResult GetSourcePosition(std::uint32_t* context, std::uint32_t* line,
                                    std::int32_t* position) = 0;
  // A new copy of the failing line's text, without its line break; the caller frees it.
  virtual HResult GetSourceLineText(Bstr* text) = 0;

 protected:
  ~IActiveScriptError() = default;
};

class IActiveScriptSite : public IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIActiveScriptSite;

  virtual HResult GetLCID(std::uint32_t* lcid) = 0;
  virtual HResult GetItemInfo(const char16_t* name, std::uint32_t mask, IUnknown** item,
                              void** type_info) = 0;
  virtual HResult GetDocVersionString(Bstr* version) = 0;
  virtual HResult OnScriptTerminate(const Variant* result, const ExcepInfo* exception) = 0;
  virtual HResult OnStateChange(ScriptState state) = 0;
  virtual HResult OnScriptError(IActiveScriptError* error) = 0;
  virtual HResult OnEnterScript() = 0;
  virtual HResult OnLeaveScript() = 0;

 protected:
  ~IActiveScriptSite() = default;
};

class IActiveScriptSiteWindow : public IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIActiveScriptSiteWindow;

  virtual HResult GetWindow(void** window) = 0;
  virtual HResult EnableModeless(int enable) = 0;

 protected:
  ~IActiveScriptSiteWindow() = default;
};

class IActiveScript : public IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIActiveScript;

  virtual HResult SetScriptSite(IActiveScriptSite* site) = 0;
  virtual HResult GetScriptSite(const Guid& iid, void** site) = 0;
  virtual HResult SetScriptState(ScriptState state) = 0;
  virtual HResult GetScriptState(ScriptState* state) = 0;
  virtual HResult Close() = 0;
  virtual HResult GetScriptDispatch(const char16_t* item_name, IDispatch** dispatch) = 0;

 protected:
  ~IActiveScript() = default;
};

class IActiveScriptParse : public IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIActiveScriptParse;

  virtual HResult InitNew() = 0;
  virtual HResult ParseScriptText(const char16_t* code, const char16_t* item_name,
                                  IUnknown* context, const char16_t* delimiter,
                                  std::uint64_t source_context, std::uint32_t starting_line,
                                  std::uint32_t flags, Variant* result, ExcepInfo* exception) = 0;

 protected:
  ~IActiveScriptParse() = default;
};

}  // namespace plat
