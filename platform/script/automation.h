// OLE Automation as the script engine and its hosts use it: length-prefixed UTF-16 texts,
// variants of a few types, and late-bound calls through IDispatch.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace plat {

// A text of UTF-16 units with its length kept before the first unit and a NUL after the
// last. Null is a valid empty text.
using Bstr = char16_t*;

// A copy of the NUL-terminated `text` (null gives null), or null when out of memory.
Bstr SysAllocString(const char16_t* text);
// A copy of `length` units (`text` may be null: the units are then zero), or null when out of
// memory or when the length cannot be held.
Bstr SysAllocStringLen(const char16_t* text, std::uint32_t length);
void SysFreeString(Bstr text);
// The length in units; 0 for null.
std::uint32_t SysStringLen(Bstr text);

// Variant types.
using VarType = std::uint16_t;
inline constexpr VarType VT_EMPTY = 0;
inline constexpr VarType VT_NULL = 1;
inline constexpr VarType VT_I2 = 2;
inline constexpr VarType VT_I4 = 3;
inline constexpr VarType VT_R8 = 5;
inline constexpr VarType VT_BSTR = 8;
inline constexpr VarType VT_DISPATCH = 9;
inline constexpr VarType VT_BOOL = 11;
inline constexpr VarType VT_BYREF = 0x4000;

using VariantBool = std::int16_t;
inline constexpr VariantBool VARIANT_TRUE = -1;
inline constexpr VariantBool VARIANT_FALSE = 0;

class IDispatch;

struct Variant {
  VarType vt;
  std::uint16_t reserved1;
  std::uint16_t reserved2;
  std::uint16_t reserved3;
  union {
    std::int64_t llVal;
    std::int32_t lVal;
    std::int16_t iVal;
    VariantBool boolVal;
    double dblVal;
    Bstr bstrVal;
    IDispatch* pdispVal;
  };
};

// VT_EMPTY with all value bytes zero.
void VariantInit(Variant* variant);
// Frees what the variant owns (a text, a dispatch reference) and leaves it VT_EMPTY: S_OK,
// E_INVALIDARG for null.
HResult VariantClear(Variant* variant);
// `destination` is cleared, then given a copy of `source` (a new text, a new reference):
// S_OK; E_OUTOFMEMORY leaves it VT_EMPTY; E_INVALIDARG for null.
HResult VariantCopy(Variant* destination, const Variant* source);

using DispId = std::int32_t;
inline constexpr DispId DISPID_UNKNOWN = -1;

// Arguments of Invoke, the last one first.
struct DispParams {
  Variant* rgvarg;
  DispId* rgdispidNamedArgs;
  std::uint32_t cArgs;
  std::uint32_t cNamedArgs;
};

// An exception's details; the texts belong to whoever receives the record.
struct ExcepInfo {
  std::uint16_t wCode;
  std::uint16_t wReserved;
  Bstr bstrSource;
  Bstr bstrDescription;
  Bstr bstrHelpFile;
  std::uint32_t dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  HResult scode;
};

// Frees the three texts of the record and zeroes it; null is ignored.
void ExcepInfoClear(ExcepInfo* info);

// Invoke's kinds of call.
inline constexpr std::uint16_t DISPATCH_METHOD = 0x1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;

inline constexpr HResult kDispEUnknownInterface = static_cast<HResult>(0x80020001);
inline constexpr HResult kDispEMemberNotFound = static_cast<HResult>(0x80020003);
inline constexpr HResult kDispETypeMismatch = static_cast<HResult>(0x80020005);
inline constexpr HResult kDispEUnknownName = static_cast<HResult>(0x80020006);
inline constexpr HResult kDispENoNamedArgs = static_cast<HResult>(0x80020007);
inline constexpr HResult kDispEException = static_cast<HResult>(0x80020009);
inline constexpr HResult kDispEBadParamCount = static_cast<HResult>(0x8002000E);

inline constexpr Guid kIidIDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IDispatch : public IUnknown {
 public:
  static constexpr const Guid& kIid = kIidIDispatch;

  // The member ids of names[0..count): the first is the member, the rest would be named
  // arguments. Unknown names get DISPID_UNKNOWN and the call DISP_E_UNKNOWNNAME.
  virtual HResult GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                                std::uint32_t lcid, DispId* ids) = 0;
  virtual HResult Invoke(DispId member, const Guid& iid, std::uint32_t lcid, std::uint16_t flags,
                         DispParams* params, Variant* result, ExcepInfo* exception,
                         std::uint32_t* argument_error) = 0;

 protected:
  ~IDispatch() = default;
};

}  // namespace plat
