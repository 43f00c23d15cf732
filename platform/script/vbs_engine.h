// The "VBScript" engine: an in-process Active Scripting engine that runs a subset of the
// language (see vbs_parser.h and vbs_builtins.h) with no way out of the process: it creates
// no objects, runs no generated code and touches no file, registry, process or network.
// Every entry into the script is bounded in steps, call depth, stack and string memory;
// running out of any ends the script with a script error.
//
// Errors of the script reach the site's OnScriptError: the error object's position is the
// line counted from 0 (plus the starting line the text was parsed with) and the character
// position in that line from 0, its line text the failing line. The failing call then
// returns SCRIPT_E_REPORTED (0x80020101); without a site it returns the error's own code
// (or DISP_E_EXCEPTION from Invoke) and fills the exception record it was given.
//
// Results of the engine (IActiveScript and IActiveScriptParse):
//   QueryInterface     IUnknown, IActiveScript, IActiveScriptParse; else E_NOINTERFACE;
//                      E_POINTER without an output.
//   SetScriptSite      S_OK; E_POINTER for no site; E_UNEXPECTED when a site is set already
//                      or the engine is closed.
//   GetScriptSite      the site's QueryInterface; E_FAIL without a site; E_POINTER.
//   InitNew            S_OK; E_UNEXPECTED unless the engine is new.
//   ParseScriptText    S_OK; E_UNEXPECTED before InitNew, after Close or while the script
//                      runs; E_INVALIDARG for an item name (the engine has no named items);
//                      E_NOTIMPL for SCRIPTTEXT_ISEXPRESSION; SCRIPT_E_REPORTED for a
//                      compilation error (syntax errors 0x800A03EA and the other
//                      0x800A03xx/0x800A04xx codes, Permission denied 0x800A0046 for a
//                      refused construct, Out of memory 0x800A0007 for a text longer than
//                      kMaxScriptUnits) or, when the engine is started, a run-time error of
//                      the text's global code; E_OUTOFMEMORY. The text's global code runs
//                      at once when the engine is started, else when it is started.
//   SetScriptState     STARTED, CONNECTED: S_OK after running the global code still to
//                      run, SCRIPT_E_REPORTED when it fails; DISCONNECTED: S_OK from
//                      CONNECTED, else E_UNEXPECTED; INITIALIZED: E_NOTIMPL; any other
//                      state E_INVALIDARG; E_UNEXPECTED before InitNew, after Close or
//                      while the script runs.
//   GetScriptState     S_OK; E_POINTER.
//   GetScriptDispatch  S_OK with a new dispatch object of the script's procedures;
//                      E_INVALIDARG for an item name; E_POINTER; E_UNEXPECTED before
//                      InitNew or after Close; E_OUTOFMEMORY.
//   Close              S_OK (also when closed already); E_UNEXPECTED while the script runs.
//
// Results of the script's dispatch object (IDispatch):
//   GetIDsOfNames      S_OK with the Function's or Sub's member id (names compared without
//                      regard to case); DISP_E_UNKNOWNNAME (0x80020006) for a name the
//                      script does not define, and for every further name (the engine has
//                      no named arguments), each given DISPID_UNKNOWN;
//                      DISP_E_UNKNOWNINTERFACE for an interface id other than IID_NULL;
//                      E_INVALIDARG for no names, no count or no output; E_UNEXPECTED
//                      after Close.
//   Invoke             S_OK with the Function's value (Empty for a Sub) in the result:
//                      VT_EMPTY, VT_NULL, VT_BOOL, VT_I2, VT_I4, VT_R8, VT_BSTR or
//                      VT_DISPATCH (Nothing). Arguments are taken by value, the last one
//                      first as DISPATCH_METHOD calls pass them. DISP_E_MEMBERNOTFOUND for
//                      an unknown member id or a call that is neither a method call nor a
//                      property read; DISP_E_NONAMEDARGS; DISP_E_BADPARAMCOUNT
//                      (0x8002000E) when the count differs from the procedure's;
//                      DISP_E_TYPEMISMATCH (0x80020005) for an argument other than
//                      VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R8, VT_BSTR, VT_BOOL and a
//                      null VT_DISPATCH, with its index in *argument_error;
//                      DISP_E_UNKNOWNINTERFACE; E_INVALIDARG without parameters;
//                      E_UNEXPECTED unless the engine is started, or while the script runs;
//                      SCRIPT_E_REPORTED (or DISP_E_EXCEPTION without a site) for a
//                      run-time error: Type mismatch 0x800A000D, Overflow 0x800A0006,
//                      Division by zero 0x800A000B, Out of stack space 0x800A001C (calls
//                      deeper than the interpreter's limit), Out of string space
//                      0x800A000E, Out of memory 0x800A0007 (the string budget), E_ABORT
//                      0x80004004 (the step limit) and the language's others;
//                      E_OUTOFMEMORY.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/script/active_script.h"

namespace plat {

// The longest script text ParseScriptText takes, in UTF-16 units.
inline constexpr std::uint32_t kMaxScriptUnits = 256 * 1024;

// The engine class's factory: a new engine asked for `iid` (S_OK, E_NOINTERFACE,
// E_OUTOFMEMORY). It is the class "VBScript" of the in-process classes (platform/com.h),
// whose table the engine's source defines.
HResult VbsEngineCreate(const Guid& iid, void** out);

}  // namespace plat
