/*
 * Implements the built-in functions and constants of the script engine, and the lookups by which
 * they are found. FindBuiltin turns a folded name into a table row that holds the argument range
 * and the function. The functions don't check how many arguments they were given: they rely on the
 * range in their row and use the count only to tell which optional arguments are present. Bad
 * arguments leave through Raise, and new strings are made through the Runtime passed in. Apart
 * from constant tables the code keeps no state between calls.
 */
#include "platform/script/vbs_builtins.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "platform/char_case.h"
#include "platform/script/vbs_errors.h"

namespace plat::vbs {
namespace {

using Args = const Value*;

// The largest size_t. Mid also uses it as a length, since substr cuts an oversized count to the
// end of the text.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

Value MakeText(Runtime& runtime, std::u16string_view text) {
  return Value::Text(runtime.MakeString(text));
}

// The sign is tested before callers cast to size_t, where -1 would become a huge count and select
// the whole text instead of raising an error.
std::int32_t LengthArgument(const Value& value) {
  const std::int32_t length = ToLong(value);
  if (length < 0) Raise(error::kInvalidCall);
  return length;
}

// 0 binary, 1 text.
bool IgnoreCase(const Value& value) {
  const std::int32_t mode = ToLong(value);
  if (mode != 0 && mode != 1) Raise(error::kInvalidCall);
  return mode == 1;
}

// A linear-time search (Knuth-Morris-Pratt), so that no text and pattern can make it
// quadratic.
class Finder {
 public:
  // Fills fallback_[i] with the length of the longest proper prefix of the needle that also ends
  // at i; for "abab" that is 0, 0, 1, 2. After a mismatch the search resumes from that prefix
  // instead of stepping back in the text. The needle is kept as a view, so its string must outlive
  // the Finder.
  Finder(std::u16string_view needle, bool ignore_case)
      : needle_(needle), ignore_case_(ignore_case), fallback_(needle.size(), 0) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < needle_.size(); ++i) {
      while (k > 0 && Fold(needle_[i]) != Fold(needle_[k])) k = fallback_[k - 1];
      if (Fold(needle_[i]) == Fold(needle_[k])) ++k;
      fallback_[i] = k;
    }
  }

  // Returns an index into the whole haystack, not one relative to `from`. The needle must not be
  // empty, because needle_[k] is read before any length test; InStr and Replace both deal with an
  // empty pattern first.
  std::size_t Find(std::u16string_view haystack, std::size_t from) const {
    std::size_t k = 0;
    for (std::size_t i = from; i < haystack.size(); ++i) {
      while (k > 0 && Fold(haystack[i]) != Fold(needle_[k])) k = fallback_[k - 1];
      if (Fold(haystack[i]) == Fold(needle_[k])) ++k;
      // Here i is the last matched unit: "lo" in "hello" completes at i = 4 with k = 2, which
      // gives 3.
      if (k == needle_.size()) return i + 1 - k;
    }
    return kNotFound;
  }

 private:
  // Folding maps one unit to one unit, so positions and lengths found under it hold for the
  // unfolded text too.
  char16_t Fold(char16_t unit) const { return ignore_case_ ? BasicLower(unit) : unit; }

  std::u16string_view needle_;
  bool ignore_case_;
  std::vector<std::size_t> fallback_;
};

// Counts UTF-16 units, so a character stored as a surrogate pair counts as two.
Value Len(Runtime& runtime, Args a, std::size_t) {
  if (a[0].type == Type::kNull) return Value::Null();
  return Value::Long(static_cast<std::int32_t>(ToText(a[0], runtime).size()));
}

// Null is answered before the length is looked at, so a Null text with a negative length gives
// Null and not an error. A length beyond the text yields all of it.
Value Left(Runtime& runtime, Args a, std::size_t) {
  if (a[0].type == Type::kNull) return Value::Null();
  const auto length = static_cast<std::size_t>(LengthArgument(a[1]));
  const String text = ToText(a[0], runtime);
  return MakeText(runtime, text.view().substr(0, length));
}

Value Right(Runtime& runtime, Args a, std::size_t) {
  if (a[0].type == Type::kNull) return Value::Null();
  const auto length = static_cast<std::size_t>(LengthArgument(a[1]));
  const String text = ToText(a[0], runtime);
  const std::u16string_view view = text.view();
  // The min keeps the subtraction from wrapping below zero: 5 units of "abc" give offset 0, the
  // whole text.
  return MakeText(runtime, view.substr(view.size() - std::min(length, view.size())));
}

Value Mid(Runtime& runtime, Args a, std::size_t count) {
  if (a[0].type == Type::kNull) return Value::Null();
  const std::int32_t start = ToLong(a[1]);
  if (start < 1) Raise(error::kInvalidCall);
  std::size_t length = kNotFound;
  if (count == 3) length = static_cast<std::size_t>(LengthArgument(a[2]));
  const String text = ToText(a[0], runtime);
  const std::u16string_view view = text.view();
  const auto offset = static_cast<std::size_t>(start - 1);
  // Must come before substr, which throws std::out_of_range, not a Fault, once the offset passes
  // the size.
  if (offset >= view.size()) return MakeText(runtime, u"");
  return MakeText(runtime, view.substr(offset, length));
}

// With three or four arguments the first is the start position. Stepping `a` past it makes a[0]
// the text and a[1] the pattern in both forms, and a[2] the compare mode when there are four.
Value InStr(Runtime& runtime, Args a, std::size_t count) {
  std::int32_t start = 1;
  if (count >= 3) {
    start = ToLong(a[0]);
    if (start < 1) Raise(error::kInvalidCall);
    ++a;
  }
  const bool ignore_case = count == 4 && IgnoreCase(a[2]);
  if (a[0].type == Type::kNull || a[1].type == Type::kNull) return Value::Null();
  const String text = ToText(a[0], runtime);
  const String pattern = ToText(a[1], runtime);
  const auto offset = static_cast<std::size_t>(start - 1);
  // The order of these two tests decides the result for empty input: an empty text gives 0 even
  // when the pattern is empty too, while an empty pattern in a text that reaches the start
  // position gives that position.
  if (text.size() == 0 || offset >= text.size()) return Value::Long(0);
  if (pattern.size() == 0) return Value::Long(start);
  // The whole text is passed with an offset, so the result counts from its beginning: start 3,
  // "abcabc" and "a" search from index 2, find index 3 and return 4.
  const std::size_t found = Finder(pattern.view(), ignore_case).Find(text.view(), offset);
  return Value::Long(found == kNotFound ? 0 : static_cast<std::int32_t>(found + 1));
}

// Map turns one unit into one unit, so the result's size is known before it is built.
template <char16_t (*Map)(char16_t)>
Value MapUnits(Runtime& runtime, Args a, std::size_t) {
  if (a[0].type == Type::kNull) return Value::Null();
  const String text = ToText(a[0], runtime);
  const std::u16string_view view = text.view();
  return Value::Text(runtime.Build(view.size(), [&](char16_t* out) {
    for (std::size_t i = 0; i < view.size(); ++i) out[i] = Map(view[i]);
  }));
}

// Strips only U+0020; tabs and line breaks stay.
template <bool kLeading, bool kTrailing>
Value TrimSpaces(Runtime& runtime, Args a, std::size_t) {
  if (a[0].type == Type::kNull) return Value::Null();
  const String text = ToText(a[0], runtime);
  std::u16string_view view = text.view();
  if (kLeading) {
    while (!view.empty() && view.front() == u' ') view.remove_prefix(1);
  }
  if (kTrailing) {
    while (!view.empty() && view.back() == u' ') view.remove_suffix(1);
  }
  return MakeText(runtime, view);
}

// Raises an error for a Null among the first three arguments, where Left or Mid would return Null.
// Text before the start position is dropped: "abcabc" with "c", "x" and start 3 gives "xabx".
Value Replace(Runtime& runtime, Args a, std::size_t count) {
  for (int i = 0; i < 3; ++i) {
    if (a[i].type == Type::kNull) Raise(error::kInvalidUseOfNull);
  }
  const std::int32_t start = count > 3 ? ToLong(a[3]) : 1;
  if (start < 1) Raise(error::kInvalidCall);
  // -1 replaces every match and 0 replaces none.
  const std::int32_t limit = count > 4 ? ToLong(a[4]) : -1;
  if (limit < -1) Raise(error::kInvalidCall);
  const bool ignore_case = count > 5 && IgnoreCase(a[5]);
  const String text = ToText(a[0], runtime);
  const String find = ToText(a[1], runtime);
  const String with = ToText(a[2], runtime);
  const auto offset = static_cast<std::size_t>(start - 1);
  if (offset >= text.size()) return MakeText(runtime, u"");
  // The result starts where the search does.
  const std::u16string_view source = text.view().substr(offset);
  if (find.size() == 0 || limit == 0) return MakeText(runtime, source);

  const Finder finder(find.view(), ignore_case);
  std::u16string result;
  auto append = [&](std::u16string_view piece) {
    // Tested before each append, so the working string can't outgrow the limit while the loop
    // runs.
    if (result.size() + piece.size() > Runtime::kMaxStringUnits) {
      Raise(error::kOutOfStringSpace);
    }
    result.append(piece);
  };
  std::size_t position = 0;
  std::int32_t replaced = 0;
  while (limit < 0 || replaced < limit) {
    const std::size_t found = finder.Find(source, position);
    if (found == kNotFound) break;
    append(source.substr(position, found - position));
    append(with.view());
    // Continues after the match and doesn't look into the replacement, so "aaa" with "aa" replaced
    // by "b" gives "ba", and a replacement that contains the pattern can't loop forever.
    position = found + find.size();
    ++replaced;
    // The charge grows with the text copied: a replacement of 64 units counts as 3.
    runtime.Tick(1 + with.size() / 32);
  }
  append(source.substr(position));
  return MakeText(runtime, result);
}

Value CInt(Runtime&, Args a, std::size_t) {
  return Value::Integer(ToInteger(a[0]));
}

Value CLng(Runtime&, Args a, std::size_t) {
  return Value::Long(ToLong(a[0]));
}

Value CDbl(Runtime&, Args a, std::size_t) {
  return Value::Double(ToDouble(a[0]));
}

Value CStr(Runtime& runtime, Args a, std::size_t) {
  return Value::Text(ToText(a[0], runtime));
}

Value CBool(Runtime&, Args a, std::size_t) {
  return Value::Bool(ToBoolean(a[0]));
}

Value Numeric(Runtime&, Args a, std::size_t) {
  return Value::Bool(IsNumeric(a[0]));
}

Value Empty(Runtime&, Args a, std::size_t) {
  return Value::Bool(a[0].type == Type::kEmpty);
}

Value IsNullValue(Runtime&, Args a, std::size_t) {
  return Value::Bool(a[0].type == Type::kNull);
}

// Long stays Long, Empty and Boolean become Integer, and types without a case of their own,
// strings among them, are converted to Double.
Value Abs(Runtime&, Args a, std::size_t) {
  const Value& v = a[0];
  switch (v.type) {
    case Type::kNull:
      return Value::Null();
    case Type::kInteger:
    case Type::kLong:
    case Type::kEmpty:
    case Type::kBoolean: {
      const Value whole = v.type == Type::kLong ? v : Value::Integer(ToInteger(v));
      // The lowest value has no positive counterpart in its own width (-32768 in 16 bits), so the
      // sign change goes through Negate instead of being done on the field.
      return whole.integer < 0 ? Negate(whole) : whole;
    }
    default:
      return Value::Double(std::fabs(ToDouble(v)));
  }
}

char16_t FirstUnit(Runtime& runtime, const Value& value) {
  const String text = ToText(value, runtime);
  if (text.size() == 0) Raise(error::kInvalidCall);
  return text.view()[0];
}

Value Asc(Runtime& runtime, Args a, std::size_t) {
  const char16_t unit = FirstUnit(runtime, a[0]);
  // Units from 0x100 up come back as the code of "?", 63.
  return Value::Integer(static_cast<std::int16_t>(unit < 0x100 ? unit : u'?'));
}

Value AscW(Runtime& runtime, Args a, std::size_t) {
  // Units from 0x8000 up turn negative: U+FFFF gives -1. ChrW accepts such values, so the two
  // functions round-trip.
  return Value::Integer(static_cast<std::int16_t>(FirstUnit(runtime, a[0])));
}

Value Chr(Runtime& runtime, Args a, std::size_t) {
  const std::int32_t code = ToLong(a[0]);
  if (code < 0 || code > 0xFF) Raise(error::kInvalidCall);
  const char16_t unit = static_cast<char16_t>(code);
  return MakeText(runtime, std::u16string_view(&unit, 1));
}

Value ChrW(Runtime& runtime, Args a, std::size_t) {
  const std::int32_t code = ToLong(a[0]);
  // Accepts both the signed and the unsigned form of a unit: -1 and 65535 both give U+FFFF.
  if (code < INT16_MIN || code > 0xFFFF) Raise(error::kInvalidCall);
  const char16_t unit = static_cast<char16_t>(code);
  return MakeText(runtime, std::u16string_view(&unit, 1));
}

Value Space(Runtime& runtime, Args a, std::size_t) {
  const auto length = static_cast<std::size_t>(LengthArgument(a[0]));
  return Value::Text(
      runtime.Build(length, [&](char16_t* out) { std::fill(out, out + length, u' '); }));
}

Value StrComp(Runtime& runtime, Args a, std::size_t count) {
  // The mode is checked before the Null test, so a bad mode raises an error even if one of the
  // texts is Null.
  const bool ignore_case = count == 3 && IgnoreCase(a[2]);
  if (a[0].type == Type::kNull || a[1].type == Type::kNull) return Value::Null();
  const String left = ToText(a[0], runtime);
  const String right = ToText(a[1], runtime);
  return Value::Integer(
      static_cast<std::int16_t>(CompareText(left.view(), right.view(), ignore_case)));
}

Value TypeName(Runtime& runtime, Args a, std::size_t) {
  // Indexed by the numeric value of Type, as is kCodes in VarType; the order of both must follow
  // the enum, and a new type needs an entry in each.
  constexpr std::u16string_view kNames[] = {u"Empty", u"Null",   u"Boolean", u"Integer",
                                            u"Long",  u"Double", u"String",  u"Nothing"};
  return MakeText(runtime, kNames[static_cast<int>(a[0].type)]);
}

Value VarType(Runtime&, Args a, std::size_t) {
  constexpr std::int16_t kCodes[] = {0, 1, 11, 2, 3, 5, 8, 9};
  return Value::Integer(kCodes[static_cast<int>(a[0].type)]);
}

// Sorted by name for the binary search.
constexpr Builtin kBuiltins[] = {
    {u"abs", 1, 1, Abs},
    {u"asc", 1, 1, Asc},
    {u"ascw", 1, 1, AscW},
    {u"cbool", 1, 1, CBool},
    {u"cdbl", 1, 1, CDbl},
    {u"chr", 1, 1, Chr},
    {u"chrw", 1, 1, ChrW},
    {u"cint", 1, 1, CInt},
    {u"clng", 1, 1, CLng},
    {u"cstr", 1, 1, CStr},
    {u"instr", 2, 4, InStr},
    {u"isempty", 1, 1, Empty},
    {u"isnull", 1, 1, IsNullValue},
    {u"isnumeric", 1, 1, Numeric},
    {u"lcase", 1, 1, MapUnits<BasicLower>},
    {u"left", 2, 2, Left},
    {u"len", 1, 1, Len},
    {u"ltrim", 1, 1, TrimSpaces<true, false>},
    {u"mid", 2, 3, Mid},
    {u"replace", 3, 6, Replace},
    {u"right", 2, 2, Right},
    {u"rtrim", 1, 1, TrimSpaces<false, true>},
    {u"space", 1, 1, Space},
    {u"strcomp", 2, 3, StrComp},
    {u"trim", 1, 1, TrimSpaces<true, true>},
    {u"typename", 1, 1, TypeName},
    {u"ucase", 1, 1, MapUnits<BasicUpper>},
    {u"vartype", 1, 1, VarType},
};

// Numeric rows use the number and string rows the text. vbnullchar needs its explicit length,
// since a view made from the bare literal would end at the zero. The type codes must agree with
// kCodes in VarType.
constexpr BuiltinConstant kConstants[] = {
    {u"vbbinarycompare", Type::kInteger, 0, {}},
    {u"vbboolean", Type::kInteger, 11, {}},
    {u"vbcr", Type::kString, 0, u"\r"},
    {u"vbcrlf", Type::kString, 0, u"\r\n"},
    {u"vbdouble", Type::kInteger, 5, {}},
    {u"vbempty", Type::kInteger, 0, {}},
    {u"vbfalse", Type::kInteger, 0, {}},
    {u"vbinteger", Type::kInteger, 2, {}},
    {u"vblf", Type::kString, 0, u"\n"},
    {u"vblong", Type::kInteger, 3, {}},
    {u"vbnewline", Type::kString, 0, u"\r\n"},
    {u"vbnull", Type::kInteger, 1, {}},
    {u"vbnullchar", Type::kString, 0, std::u16string_view(u"\0", 1)},
    {u"vbnullstring", Type::kString, 0, u""},
    {u"vbobject", Type::kInteger, 9, {}},
    {u"vbstring", Type::kInteger, 8, {}},
    {u"vbtab", Type::kString, 0, u"\t"},
    {u"vbtextcompare", Type::kInteger, 1, {}},
    {u"vbtrue", Type::kInteger, -1, {}},
};

}  // namespace

// lower_bound gives the first name not less than the key, so equality still has to be tested:
// "lef" lands on "left" and yields null. The pointer refers to a static table and stays valid.
const Builtin* FindBuiltin(std::u16string_view folded) {
  const auto* it = std::lower_bound(
      std::begin(kBuiltins), std::end(kBuiltins), folded,
      [](const Builtin& entry, std::u16string_view key) { return entry.name < key; });
  return it != std::end(kBuiltins) && it->name == folded ? it : nullptr;
}

std::span<const BuiltinConstant> BuiltinConstants() {
  return kConstants;
}

bool IsBuiltinConstant(std::u16string_view folded) {
  return std::any_of(std::begin(kConstants), std::end(kConstants),
                     [&](const BuiltinConstant& c) { return c.name == folded; });
}

}  // namespace plat::vbs
