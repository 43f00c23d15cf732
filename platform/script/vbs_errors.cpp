#include "platform/script/vbs_errors.h"

namespace plat::vbs {
namespace {

struct ErrorText {
  HResult code;
  std::u16string_view text;
};

constexpr ErrorText kTexts[] = {
    {ErrorResult(error::kInvalidCall), u"Invalid procedure call or argument"},
    {ErrorResult(error::kOverflow), u"Overflow"},
    {ErrorResult(error::kOutOfMemory), u"Out of memory"},
    {ErrorResult(error::kDivisionByZero), u"Division by zero"},
    {ErrorResult(error::kTypeMismatch), u"Type mismatch"},
    {ErrorResult(error::kOutOfStringSpace), u"Out of string space"},
    {ErrorResult(error::kOutOfStackSpace), u"Out of stack space"},
    {ErrorResult(error::kPermissionDenied), u"Permission denied"},
    {ErrorResult(error::kObjectNotSet), u"Object variable not set"},
    {ErrorResult(error::kInvalidUseOfNull), u"Invalid use of Null"},
    {ErrorResult(error::kObjectRequired), u"Object required"},
    {ErrorResult(error::kWrongArgumentCount),
     u"Wrong number of arguments or invalid property assignment"},
    {ErrorResult(error::kVariableUndefined), u"Variable is undefined"},
    {ErrorResult(error::kIllegalAssignment), u"Illegal assignment"},
    {ErrorResult(error::kSyntax), u"Syntax error"},
    {ErrorResult(error::kExpectedCloseParen), u"Expected ')'"},
    {ErrorResult(error::kExpectedIdentifier), u"Expected identifier"},
    {ErrorResult(error::kExpectedEquals), u"Expected '='"},
    {ErrorResult(error::kExpectedIf), u"Expected 'If'"},
    {ErrorResult(error::kExpectedTo), u"Expected 'To'"},
    {ErrorResult(error::kExpectedEnd), u"Expected 'End'"},
    {ErrorResult(error::kExpectedFunction), u"Expected 'Function'"},
    {ErrorResult(error::kExpectedSub), u"Expected 'Sub'"},
    {ErrorResult(error::kExpectedThen), u"Expected 'Then'"},
    {ErrorResult(error::kExpectedWend), u"Expected 'Wend'"},
    {ErrorResult(error::kExpectedLoop), u"Expected 'Loop'"},
    {ErrorResult(error::kExpectedNext), u"Expected 'Next'"},
    {ErrorResult(error::kExpectedCase), u"Expected 'Case'"},
    {ErrorResult(error::kExpectedSelect), u"Expected 'Select'"},
    {ErrorResult(error::kExpectedExpression), u"Expected expression"},
    {ErrorResult(error::kExpectedStatement), u"Expected statement"},
    {ErrorResult(error::kExpectedEndOfStatement), u"Expected end of statement"},
    {ErrorResult(error::kIdentifierTooLong), u"Identifier too long"},
    {ErrorResult(error::kInvalidNumber), u"Invalid number"},
    {ErrorResult(error::kInvalidCharacter), u"Invalid character"},
    {ErrorResult(error::kUnterminatedString), u"Unterminated string constant"},
    {ErrorResult(error::kInvalidExit), u"Invalid 'exit' statement"},
    {ErrorResult(error::kNameRedefined), u"Name redefined"},
    {ErrorResult(error::kParenthesesOnSubCall), u"Cannot use parentheses when calling a Sub"},
    {ErrorResult(error::kExpectedLiteral), u"Expected literal constant"},
    {ErrorResult(error::kUnexpectedNext), u"Unexpected 'Next'"},
    {kStepLimitResult, u"The script ran too long and was stopped"},
};

[[noreturn]] void Throw(std::uint16_t number, bool where_set, std::uint32_t line,
                        std::uint32_t column, std::u16string_view name) {
  Fault fault;
  fault.code = ErrorResult(number);
  fault.name = name;
  fault.where_set = where_set;
  fault.line = line;
  fault.column = column;
  throw fault;
}

}  // namespace

std::u16string_view ErrorDescription(HResult code) {
  for (const auto& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return u"Unknown runtime error";
}

bool IsCompileError(HResult code) {
  const auto value = static_cast<std::uint32_t>(code);
  return (value & 0xFFFF0000u) == 0x800A0000u && (value & 0xFFFFu) >= 1000;
}

void Raise(std::uint16_t number, std::u16string_view name) {
  Throw(number, false, 0, 0, name);
}

void RaiseAt(std::uint16_t number, std::uint32_t line, std::uint32_t column,
             std::u16string_view name) {
  Throw(number, true, line, column, name);
}

}  // namespace plat::vbs
