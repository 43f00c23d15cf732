// The built-in functions and constants of the VBScript engine: string functions (Len, Left,
// Right, Mid, InStr, UCase, LCase, Trim, LTrim, RTrim, Replace, Space, StrComp, Asc, AscW,
// Chr, ChrW), conversions (CInt, CLng, CDbl, CStr, CBool, Abs) and tests (IsNumeric,
// IsEmpty, IsNull, TypeName, VarType); the vb... constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/script/vbs_value.h"

namespace plat::vbs {

// Arguments in the order written. Errors are thrown as Faults.
using BuiltinCall = Value (*)(Runtime& runtime, const Value* arguments, std::size_t count);

struct Builtin {
  std::u16string_view name;  // folded
  std::uint8_t min_arguments;
  std::uint8_t max_arguments;
  BuiltinCall call;
};

// The built-in function of a folded name, or null.
const Builtin* FindBuiltin(std::u16string_view folded);

struct BuiltinConstant {
  std::u16string_view name;  // folded
  Type type;                 // kInteger, kLong, kBoolean or kString
  std::int32_t number;
  std::u16string_view text;
};

std::span<const BuiltinConstant> BuiltinConstants();
bool IsBuiltinConstant(std::u16string_view folded);

}  // namespace plat::vbs
