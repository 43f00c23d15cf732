// The VBScript lexer: turns a script text into tokens with their line and column, skipping
// blanks, comments (' and Rem) and line continuations (" _" at the end of a line).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/script/vbs_value.h"

namespace plat::vbs {

enum class Tok : std::uint8_t {
  kEnd,
  kNewline,
  kColon,
  kIdentifier,
  kKeyword,
  kNumber,
  kString,
  kOperator,
  kLeftParen,
  kRightParen,
  kComma,
  kDot,
};

// Reserved words, in the order of the keyword table.
enum class Kw : std::uint8_t {
  kAnd,
  kByRef,
  kByVal,
  kCall,
  kCase,
  kClass,
  kConst,
  kDim,
  kDo,
  kEach,
  kElse,
  kElseIf,
  kEmpty,
  kEnd,
  kEqv,
  kErase,
  kExit,
  kFalse,
  kFor,
  kFunction,
  kIf,
  kImp,
  kIn,
  kIs,
  kLet,
  kLoop,
  kMod,
  kNew,
  kNext,
  kNot,
  kNothing,
  kNull,
  kOn,
  kOption,
  kOr,
  kPreserve,
  kPrivate,
  kProperty,
  kPublic,
  kReDim,
  kSelect,
  kSet,
  kStop,
  kSub,
  kThen,
  kTo,
  kTrue,
  kUntil,
  kWend,
  kWhile,
  kWith,
  kXor,
};

enum class Op : std::uint8_t {
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kBackslash,
  kCaret,
  kAmpersand,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
};

struct Token {
  Tok kind = Tok::kEnd;
  Kw keyword = Kw::kAnd;
  Op op = Op::kPlus;
  std::uint32_t line = 0;  // from 0
  std::uint32_t column = 0;
  std::u16string text;  // an identifier as written, a string literal's value
  Value number;         // a numeric literal: Integer, Long or Double
};

class Lexer {
 public:
  // Longest identifier the language accepts.
  static constexpr std::size_t kMaxIdentifier = 255;

  explicit Lexer(std::u16string_view source) : source_(source) {}

  // The next token; a lexical error is thrown as a placed compilation Fault.
  Token Next();

  struct State {
    std::size_t offset;
    std::uint32_t line;
    std::size_t line_start;
  };
  State Save() const { return {offset_, line_, line_start_}; }
  void Restore(const State& state) {
    offset_ = state.offset;
    line_ = state.line;
    line_start_ = state.line_start;
  }

 private:
  Token Make(Tok kind, std::size_t start) const;
  void SkipToLineEnd();
  void LexNumber(Token* token);
  void LexRadix(Token* token);
  void LexString(Token* token);
  [[noreturn]] void Fail(std::uint16_t number, std::size_t at) const;

  std::u16string_view source_;
  std::size_t offset_ = 0;
  std::uint32_t line_ = 0;
  std::size_t line_start_ = 0;
};

// The reserved word spelled `name` (any case); false when it is none.
bool FindKeyword(std::u16string_view name, Kw* keyword);
// ASCII lower case: the key of every name (identifiers are ASCII).
std::u16string FoldName(std::u16string_view name);

}  // namespace plat::vbs
