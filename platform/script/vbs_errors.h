// Errors of the VBScript engine: the language's error numbers (HRESULT 0x800A0000 | number)
// with their texts, and the fault that carries one through the lexer, the parser and the
// interpreter to the engine's boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace plat::vbs {

namespace error {
// Run-time errors.
inline constexpr std::uint16_t kInvalidCall = 5;
inline constexpr std::uint16_t kOverflow = 6;
inline constexpr std::uint16_t kOutOfMemory = 7;
inline constexpr std::uint16_t kDivisionByZero = 11;
inline constexpr std::uint16_t kTypeMismatch = 13;
inline constexpr std::uint16_t kOutOfStringSpace = 14;
inline constexpr std::uint16_t kOutOfStackSpace = 28;
inline constexpr std::uint16_t kPermissionDenied = 70;
inline constexpr std::uint16_t kObjectNotSet = 91;
inline constexpr std::uint16_t kInvalidUseOfNull = 94;
inline constexpr std::uint16_t kObjectRequired = 424;
inline constexpr std::uint16_t kWrongArgumentCount = 450;
inline constexpr std::uint16_t kVariableUndefined = 500;
inline constexpr std::uint16_t kIllegalAssignment = 501;
// Compilation errors.
inline constexpr std::uint16_t kSyntax = 1002;
inline constexpr std::uint16_t kExpectedCloseParen = 1006;
inline constexpr std::uint16_t kExpectedIdentifier = 1010;
inline constexpr std::uint16_t kExpectedEquals = 1011;
inline constexpr std::uint16_t kExpectedIf = 1012;
inline constexpr std::uint16_t kExpectedTo = 1013;
inline constexpr std::uint16_t kExpectedEnd = 1014;
inline constexpr std::uint16_t kExpectedFunction = 1015;
inline constexpr std::uint16_t kExpectedSub = 1016;
inline constexpr std::uint16_t kExpectedThen = 1017;
inline constexpr std::uint16_t kExpectedWend = 1018;
inline constexpr std::uint16_t kExpectedLoop = 1019;
inline constexpr std::uint16_t kExpectedNext = 1020;
inline constexpr std::uint16_t kExpectedCase = 1021;
inline constexpr std::uint16_t kExpectedSelect = 1022;
inline constexpr std::uint16_t kExpectedExpression = 1023;
inline constexpr std::uint16_t kExpectedStatement = 1024;
inline constexpr std::uint16_t kExpectedEndOfStatement = 1025;
inline constexpr std::uint16_t kIdentifierTooLong = 1030;
inline constexpr std::uint16_t kInvalidNumber = 1031;
inline constexpr std::uint16_t kInvalidCharacter = 1032;
inline constexpr std::uint16_t kUnterminatedString = 1033;
inline constexpr std::uint16_t kInvalidExit = 1039;
inline constexpr std::uint16_t kNameRedefined = 1041;
inline constexpr std::uint16_t kParenthesesOnSubCall = 1044;
inline constexpr std::uint16_t kExpectedLiteral = 1045;
inline constexpr std::uint16_t kUnexpectedNext = 1055;
}  // namespace error

// The HRESULT of a language error number.
constexpr HResult ErrorResult(std::uint16_t number) {
  return static_cast<HResult>(0x800A0000u | number);
}

// The step limit: the script ran too long and was stopped.
inline constexpr HResult kStepLimitResult = kEAbort;

// The error's text ("Type mismatch"); a generic text for an unlisted code.
std::u16string_view ErrorDescription(HResult code);
// Compilation errors are the numbers from 1000 on.
bool IsCompileError(HResult code);

// Thrown inside the engine and caught at its COM boundary. `where_set` tells whether the
// position is known; the interpreter fills it from the failing statement.
struct Fault {
  HResult code = 0;
  std::u16string name;  // shown as ": 'name'" after the text, when not empty
  bool where_set = false;
  std::uint16_t block = 0;  // which parsed script text
  std::uint32_t line = 0;   // from 0, within the text
  std::uint32_t column = 0;
};

[[noreturn]] void Raise(std::uint16_t number, std::u16string_view name = {});
[[noreturn]] void RaiseAt(std::uint16_t number, std::uint32_t line, std::uint32_t column,
                          std::u16string_view name = {});

}  // namespace plat::vbs
