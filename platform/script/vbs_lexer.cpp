/*
 * Splits a script text into tokens, one for each call of Lexer::Next, which looks at the first
 * character after the blanks and hands numbers and strings to a helper that moves offset_ past
 * what it read. The methods share offset_, line_ and line_start_; a token's column is its offset
 * less line_start_, so a position has to be taken before a line break updates those fields. Words
 * go through FindKeyword, which folds them and searches a sorted table. Malformed text leaves
 * through Fail, which throws at the start of the offending token.
 */
#include "platform/script/vbs_lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "platform/script/vbs_errors.h"

namespace plat::vbs {
namespace {

struct KeywordName {
  std::u16string_view name;
  Kw keyword;
};

// Sorted by name for the binary search.
constexpr KeywordName kKeywords[] = {
    {u"and", Kw::kAnd},         {u"byref", Kw::kByRef},
    {u"byval", Kw::kByVal},     {u"call", Kw::kCall},
    {u"case", Kw::kCase},       {u"class", Kw::kClass},
    {u"const", Kw::kConst},     {u"dim", Kw::kDim},
    {u"do", Kw::kDo},           {u"each", Kw::kEach},
    {u"else", Kw::kElse},       {u"elseif", Kw::kElseIf},
    {u"empty", Kw::kEmpty},     {u"end", Kw::kEnd},
    {u"eqv", Kw::kEqv},         {u"erase", Kw::kErase},
    {u"exit", Kw::kExit},       {u"false", Kw::kFalse},
    {u"for", Kw::kFor},         {u"function", Kw::kFunction},
    {u"if", Kw::kIf},           {u"imp", Kw::kImp},
    {u"in", Kw::kIn},           {u"is", Kw::kIs},
    {u"let", Kw::kLet},         {u"loop", Kw::kLoop},
    {u"mod", Kw::kMod},         {u"new", Kw::kNew},
    {u"next", Kw::kNext},       {u"not", Kw::kNot},
    {u"nothing", Kw::kNothing}, {u"null", Kw::kNull},
    {u"on", Kw::kOn},           {u"option", Kw::kOption},
    {u"or", Kw::kOr},           {u"preserve", Kw::kPreserve},
    {u"private", Kw::kPrivate}, {u"property", Kw::kProperty},
    {u"public", Kw::kPublic},   {u"redim", Kw::kReDim},
    {u"select", Kw::kSelect},   {u"set", Kw::kSet},
    {u"stop", Kw::kStop},       {u"sub", Kw::kSub},
    {u"then", Kw::kThen},       {u"to", Kw::kTo},
    {u"true", Kw::kTrue},       {u"until", Kw::kUntil},
    {u"wend", Kw::kWend},       {u"while", Kw::kWhile},
    {u"with", Kw::kWith},       {u"xor", Kw::kXor},
};

// Numbers longer than this cannot be written out for the converter.
constexpr std::size_t kMaxNumberLength = 400;

bool IsLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f';
}

bool IsLineBreak(char16_t c) {
  return c == u'\r' || c == u'\n';
}

bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "&H" before a hexadecimal digit, "&O" before an octal one; any other "&" joins texts.
bool StartsRadix(char16_t marker, char16_t digit) {
  // The digit is looked at as well as the letter so that joining to a name still works: in
  // "x&other" the "t" is no octal digit, so "&" stays an operator.
  if (marker == u'h' || marker == u'H') return IsHexDigit(digit);
  if (marker == u'o' || marker == u'O') return digit >= u'0' && digit <= u'7';
  return false;
}

}  // namespace

bool FindKeyword(std::u16string_view name, Kw* keyword) {
  // The longest reserved words, such as "function" and "preserve", have 8 letters, so a longer
  // name is turned away before it costs a copy and a search. A longer keyword in the table needs
  // this limit raised.
  if (name.size() > 8) return false;
  const std::u16string folded = FoldName(name);
  const auto* it = std::lower_bound(
      std::begin(kKeywords), std::end(kKeywords), folded,
      [](const KeywordName& entry, const std::u16string& key) { return entry.name < key; });
  // lower_bound gives the first entry not less than the key, which may be a different word: "el"
  // lands on "else". Hence the test for equality.
  if (it == std::end(kKeywords) || it->name != folded) return false;
  *keyword = it->keyword;
  return true;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (auto& c : folded) {
    // Other characters pass unchanged and the length stays the same.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

void Lexer::Fail(std::uint16_t number, std::size_t at) const {
  // line_ and line_start_ must still describe the line that holds `at`; with a later line_start_
  // the unsigned subtraction would wrap.
  RaiseAt(number, line_, static_cast<std::uint32_t>(at - line_start_));
}

Token Lexer::Make(Tok kind, std::size_t start) const {
  Token token;
  token.kind = kind;
  token.line = line_;
  token.column = static_cast<std::uint32_t>(start - line_start_);
  return token;
}

void Lexer::SkipToLineEnd() {
  while (offset_ < source_.size() && !IsLineBreak(source_[offset_])) ++offset_;
}

Token Lexer::Next() {
  for (;;) {
    while (offset_ < source_.size() && IsBlank(source_[offset_])) ++offset_;
    // offset_ stays at the end, so further calls keep returning kEnd.
    if (offset_ >= source_.size()) return Make(Tok::kEnd, offset_);
    const std::size_t start = offset_;
    const char16_t c = source_[offset_];

    if (IsLineBreak(c)) {
      // Made before line_ moves on, so the token belongs to the line it ends. CR LF counts as one
      // break; otherwise each CR or LF is a break of its own.
      Token token = Make(Tok::kNewline, start);
      offset_ +=
          (c == u'\r' && offset_ + 1 < source_.size() && source_[offset_ + 1] == u'\n') ? 2 : 1;
      ++line_;
      line_start_ = offset_;
      return token;
    }
    if (c == u'\'') {
      // Stops in front of the line break, so the statement before the comment still gets its
      // kNewline token.
      SkipToLineEnd();
      continue;
    }
    // Only an underscore that starts a token comes here; in "a_" it is part of the identifier.
    if (c == u'_') {
      // A continuation: nothing but blanks may follow on its line.
      std::size_t i = offset_ + 1;
      while (i < source_.size() && IsBlank(source_[i])) ++i;
      if (i < source_.size() && !IsLineBreak(source_[i])) Fail(error::kInvalidCharacter, start);
      if (i < source_.size()) {
        i += (source_[i] == u'\r' && i + 1 < source_.size() && source_[i + 1] == u'\n') ? 2 : 1;
        // The line is counted but no kNewline is returned, so the parser sees one unbroken
        // statement while later tokens keep their true line and column.
        ++line_;
        line_start_ = i;
      }
      offset_ = i;
      continue;
    }
    if (IsLetter(c)) {
      std::size_t end = offset_ + 1;
      while (end < source_.size() &&
             (IsLetter(source_[end]) || IsDigit(source_[end]) || source_[end] == u'_')) {
        ++end;
      }
      if (end - start > kMaxIdentifier) Fail(error::kIdentifierTooLong, start);
      const std::u16string_view word = source_.substr(start, end - start);
      offset_ = end;
      // The whole word is compared, so "remark" is an ordinary identifier.
      if (word.size() == 3 && FoldName(word) == u"rem") {
        SkipToLineEnd();
        continue;
      }
      Token token = Make(Tok::kIdentifier, start);
      // FindKeyword writes the keyword only on a match. The text is kept as written in both cases.
      if (FindKeyword(word, &token.keyword)) token.kind = Tok::kKeyword;
      token.text = word;
      return token;
    }
    // A dot counts as a number only with a digit behind it: ".5" is one token, while the dot in
    // "a.b" reaches the operators below as kDot.
    if (IsDigit(c) ||
        (c == u'.' && offset_ + 1 < source_.size() && IsDigit(source_[offset_ + 1]))) {
      Token token = Make(Tok::kNumber, start);
      LexNumber(&token);
      return token;
    }
    if (c == u'"') {
      Token token = Make(Tok::kString, start);
      LexString(&token);
      return token;
    }
    if (c == u'&' && offset_ + 2 < source_.size() &&
        StartsRadix(source_[offset_ + 1], source_[offset_ + 2])) {
      Token token = Make(Tok::kNumber, start);
      LexRadix(&token);
      return token;
    }

    Token token = Make(Tok::kOperator, start);
    ++offset_;
    // At the end of the text the zero character matches neither "=" nor ">", so a final "<" is
    // simply kLess.
    const char16_t next = offset_ < source_.size() ? source_[offset_] : u'\0';
    switch (c) {
      case u':':
        token.kind = Tok::kColon;
        return token;
      case u'(':
        token.kind = Tok::kLeftParen;
        return token;
      case u')':
        token.kind = Tok::kRightParen;
        return token;
      case u',':
        token.kind = Tok::kComma;
        return token;
      case u'.':
        token.kind = Tok::kDot;
        return token;
      case u'+':
        token.op = Op::kPlus;
        return token;
      case u'-':
        token.op = Op::kMinus;
        return token;
      case u'*':
        token.op = Op::kStar;
        return token;
      case u'/':
        token.op = Op::kSlash;
        return token;
      case u'\\':
        token.op = Op::kBackslash;
        return token;
      case u'^':
        token.op = Op::kCaret;
        return token;
      case u'&':
        token.op = Op::kAmpersand;
        return token;
      case u'=':
        token.op = Op::kEqual;
        return token;
      case u'<':
        if (next == u'>') {
          ++offset_;
          token.op = Op::kNotEqual;
        } else if (next == u'=') {
          ++offset_;
          token.op = Op::kLessEqual;
        } else {
          token.op = Op::kLess;
        }
        return token;
      case u'>':
        if (next == u'=') {
          ++offset_;
          token.op = Op::kGreaterEqual;
        } else {
          token.op = Op::kGreater;
        }
        return token;
      default:
        // Fail does not return, so the loop cannot come round again after an unknown character.
        Fail(error::kInvalidCharacter, start);
    }
  }
}

void Lexer::LexNumber(Token* token) {
  const std::size_t start = offset_;
  bool whole = true;
  while (offset_ < source_.size() && IsDigit(source_[offset_])) ++offset_;
  if (offset_ < source_.size() && source_[offset_] == u'.') {
    // A dot or an exponent makes the number a Double even when its value is whole: "1." and "1e5"
    // are both Doubles.
    whole = false;
    ++offset_;
    while (offset_ < source_.size() && IsDigit(source_[offset_])) ++offset_;
  }
  if (offset_ < source_.size() && (source_[offset_] == u'e' || source_[offset_] == u'E')) {
    std::size_t i = offset_ + 1;
    if (i < source_.size() && (source_[i] == u'+' || source_[i] == u'-')) ++i;
    // Without a digit the "e" is left unread: "1e" gives the number 1 and then the identifier "e".
    if (i < source_.size() && IsDigit(source_[i])) {
      whole = false;
      offset_ = i;
      while (offset_ < source_.size() && IsDigit(source_[offset_])) ++offset_;
    }
  }
  // Must come before the copy, since narrow has room for exactly this many characters. The
  // narrowing loses nothing: the scan let through only digits, a dot, an "e" and a sign.
  if (offset_ - start > kMaxNumberLength) Fail(error::kInvalidNumber, start);
  char narrow[kMaxNumberLength];
  std::size_t length = 0;
  for (std::size_t i = start; i < offset_; ++i) narrow[length++] = static_cast<char>(source_[i]);
  double value = 0;
  const auto result = std::from_chars(narrow, narrow + length, value);
  // Catches values too large for a double, such as 1e400.
  if (result.ec != std::errc() || !std::isfinite(value)) Fail(error::kInvalidNumber, start);
  // Signs are separate operator tokens, so the value is never negative and only upper limits
  // matter: 32767 is an Integer, 32768 a Long, 2147483648 a Double.
  if (whole && value <= INT16_MAX) {
    token->number = Value::Integer(static_cast<std::int16_t>(value));
  } else if (whole && value <= INT32_MAX) {
    token->number = Value::Long(static_cast<std::int32_t>(value));
  } else {
    token->number = Value::Double(value);
  }
}

// Called with offset_ on the "&" after StartsRadix has accepted the marker and the first digit.
void Lexer::LexRadix(Token* token) {
  const std::size_t start = offset_;
  const bool hex = source_[offset_ + 1] == u'h' || source_[offset_ + 1] == u'H';
  offset_ += 2;
  std::uint64_t value = 0;
  bool any = false;
  while (offset_ < source_.size()) {
    const char16_t c = source_[offset_];
    int digit = -1;
    if (IsDigit(c)) {
      digit = c - u'0';
    } else if (hex && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (hex && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (IsLetter(c)) {
      // A letter that is no digit spoils the whole number: "&H1G" is an error, not 1 followed by a
      // name. Other characters just end it.
      Fail(error::kInvalidNumber, start);
    }
    if (digit < 0) break;
    // Reached by 8 and 9 in an octal number, as in "&O18".
    if (digit >= (hex ? 16 : 8)) Fail(error::kInvalidNumber, start);
    value = value * (hex ? 16u : 8u) + static_cast<unsigned>(digit);
    // Tested after each digit, so value is below 2^32 before the next multiplication and the
    // 64-bit product cannot overflow. Leading zeros do no harm.
    if (value > 0xFFFFFFFFu) Fail(error::kInvalidNumber, start);
    any = true;
    ++offset_;
  }
  if (!any) Fail(error::kInvalidNumber, start);
  // A trailing & asks for a Long; otherwise up to 16 bits make an Integer.
  const bool long_suffix = offset_ < source_.size() && source_[offset_] == u'&';
  // Only an "&" directly after the digits is the suffix; with a blank between, as in "&HFF & x",
  // it remains the joining operator.
  if (long_suffix) ++offset_;
  if (!long_suffix && value <= 0xFFFF) {
    // The bits are kept and the top one becomes the sign: &HFFFF is -1, while &HFFFF& is the Long
    // 65535. In the same way &HFFFFFFFF becomes the Long -1.
    token->number = Value::Integer(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
  } else {
    token->number = Value::Long(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
  }
}

void Lexer::LexString(Token* token) {
  const std::size_t start = offset_;
  ++offset_;
  for (;;) {
    // A string cannot run over a line break. The error points at the opening quote.
    if (offset_ >= source_.size() || IsLineBreak(source_[offset_])) {
      Fail(error::kUnterminatedString, start);
    }
    const char16_t c = source_[offset_++];
    if (c == u'"') {
      // A doubled quote stands for one: the second is skipped here and the first is appended
      // below, so "a""b" yields a"b. A lone quote ends the string.
      if (offset_ < source_.size() && source_[offset_] == u'"') {
        ++offset_;
      } else {
        return;
      }
    }
    token->text.push_back(c);
  }
}

}  // namespace plat::vbs
