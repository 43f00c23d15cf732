/*
 * Implements the values a script works on: counted strings, conversions between types, and the
 * operators. Binary sends two operands to the arithmetic, comparison, logical or joining code;
 * these reduce them to a Number, Bits or text, compute in a wide type, and wrap the result in a
 * Value again. Text made along the way is charged to a Runtime in steps and bytes, and the last
 * String to let go of a buffer gives the bytes back, so a Runtime must outlive its strings.
 * Failures leave through Raise, which does not return, so a conversion may end an operator
 * halfway.
 */
#include "platform/script/vbs_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "platform/char_case.h"
#include "platform/heap.h"
#include "platform/script/vbs_errors.h"

namespace plat::vbs {

// Header of one heap block, with the UTF-16 units directly behind it and no terminator. The count
// is a plain integer, so strings that share a buffer must stay on one thread.
struct String::Rep {
  std::uint32_t refs;
  std::uint32_t length;
  Runtime* owner;
  char16_t* units() { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

// Used both to charge and to release a buffer; the two must agree, or the byte account drifts.
std::size_t RepBytes(std::size_t length) {
  return sizeof(String::Rep) + length * sizeof(char16_t);
}

}  // namespace

String::String(const String& other) : rep_(other.rep_) {
  if (rep_ != nullptr) ++rep_->refs;
}

String::String(String&& other) noexcept : rep_(other.rep_) {
  other.rep_ = nullptr;
}

String& String::operator=(const String& other) {
  // The copy takes its reference before the old buffer is dropped, so assigning a string to itself
  // is harmless.
  String copy(other);
  std::swap(rep_, copy.rep_);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  // The old buffer moves into the other string and stays charged until that one is destroyed or
  // reassigned.
  std::swap(rep_, other.rep_);
  return *this;
}

String::~String() {
  if (rep_ == nullptr || --rep_->refs != 0) return;
  // The owner and the length lie inside the block, so they are read before it is freed.
  rep_->owner->Release(RepBytes(rep_->length));
  HeapFree(rep_);
}

std::u16string_view String::view() const {
  if (rep_ == nullptr) return {};
  return {rep_->units(), rep_->length};
}

std::uint32_t String::size() const {
  return rep_ == nullptr ? 0 : rep_->length;
}

namespace {

// Read once, when a Runtime is constructed.
std::uint64_t step_limit_seam = 0;  // 0: kStepLimit

}  // namespace

Runtime::Runtime() : step_limit_(step_limit_seam != 0 ? step_limit_seam : kStepLimit) {}

// Returns a buffer with one reference, and its units still to be filled in through the pointer.
// All checks come before the charge, so a raised error leaves the byte account as it was.
String Runtime::Allocate(std::size_t length, char16_t** units) {
  // Gives a zero length a pointer that is not null; nothing may be written through it.
  static char16_t none = 0;
  *units = &none;
  if (length == 0) return String();
  if (length > kMaxStringUnits) Raise(error::kOutOfStringSpace);
  // Longer texts cost more steps: 100 units cost 1 + 3 = 4.
  Tick(1 + length / 32);
  const std::size_t bytes = RepBytes(length);
  if (string_bytes_ + bytes > kStringBudgetBytes) Raise(error::kOutOfMemory);
  auto* rep = static_cast<String::Rep*>(HeapAlloc(bytes, false));
  if (rep == nullptr) Raise(error::kOutOfMemory);
  rep->refs = 1;
  rep->length = static_cast<std::uint32_t>(length);
  rep->owner = this;
  string_bytes_ += bytes;
  *units = rep->units();
  return String(rep);
}

String Runtime::MakeString(std::u16string_view units) {
  return Build(units.size(), [&](char16_t* out) {
    if (!units.empty()) std::memcpy(out, units.data(), units.size() * sizeof(char16_t));
  });
}

// Both parts are copied, so appending to a long text again and again copies all of it each time.
String Runtime::Concat(std::u16string_view first, std::u16string_view second) {
  if (second.empty() && !first.empty()) return MakeString(first);
  return Build(first.size() + second.size(), [&](char16_t* out) {
    if (!first.empty()) std::memcpy(out, first.data(), first.size() * sizeof(char16_t));
    if (!second.empty()) {
      std::memcpy(out + first.size(), second.data(), second.size() * sizeof(char16_t));
    }
  });
}

void Runtime::StepLimitReached() {
  Fault fault;
  fault.code = kStepLimitResult;
  throw fault;
}

namespace {

constexpr std::size_t kMaxNumberText = 4096;

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

int HexDigit(char16_t c) {
  if (IsDigit(c)) return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// &H and &O forms: up to 16 bits they read as an Integer, up to 32 as a Long.
bool ParseRadix(std::u16string_view text, double* number) {
  // Octal is the default, so &17 without a letter reads as 15. The caller has already checked the
  // ampersand at index 0.
  int radix = 8;
  std::size_t i = 1;
  if (i < text.size() && (text[i] == u'h' || text[i] == u'H')) {
    radix = 16;
    ++i;
  } else if (i < text.size() && (text[i] == u'o' || text[i] == u'O')) {
    ++i;
  }
  if (i == text.size()) return false;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigit(text[i]);
    // Also turns down digits too large for the radix, such as an 8 in an octal number.
    if (digit < 0 || digit >= radix) return false;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    // Tested after every digit, so the 64-bit value cannot wrap however many digits follow.
    if (value > 0xFFFFFFFFu) return false;
  }
  // The size of the value decides, not the count of digits: &HFFFF and &H0000FFFF both give -1,
  // &H10000 gives 65536, and &HFFFFFFFF gives -1 again.
  if (value <= 0xFFFF) {
    *number = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  } else {
    *number = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  }
  return true;
}

// An exact half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 has floor -3, which
// is odd, so it gives -2.
double RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double diff = value - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

[[noreturn]] void Mismatch() {
  Raise(error::kTypeMismatch);
}

// "True" and "False" in any case.
bool ParseBooleanText(std::u16string_view text, bool* value) {
  // Blanks are not trimmed here, unlike in ParseNumber, so a text with a space before True does
  // not match.
  if (CompareText(text, u"true", true) == 0) {
    *value = true;
    return true;
  }
  if (CompareText(text, u"false", true) == 0) {
    *value = false;
    return true;
  }
  return false;
}

// A numeric operand: rank 0 Integer (also Boolean and Empty), 1 Long, 2 Double.
struct Number {
  // Ranks 0 and 1 use whole, rank 2 uses real; the other member is 0. AsReal picks the right one.
  int rank;
  std::int64_t whole;
  double real;
};

// Text always becomes a Double, even when it holds a whole number. Null raises, so operators that
// pass Null on must test for it before they come here.
Number ToNumber(const Value& value) {
  switch (value.type) {
    case Type::kEmpty:
      return {0, 0, 0};
    case Type::kBoolean:
      return {0, value.boolean ? -1 : 0, 0};
    case Type::kInteger:
      return {0, value.integer, 0};
    case Type::kLong:
      return {1, value.integer, 0};
    case Type::kDouble:
      return {2, 0, value.real};
    case Type::kString: {
      double number = 0;
      if (!ParseNumber(value.text.view(), &number)) Mismatch();
      return {2, 0, number};
    }
    case Type::kNull:
      Raise(error::kInvalidUseOfNull);
    case Type::kObject:
      Raise(error::kObjectNotSet);
  }
  Mismatch();
}

double AsReal(const Number& n) {
  return n.rank == 2 ? n.real : static_cast<double>(n.whole);
}

Value CheckedDouble(double value) {
  // NaN is tested first because it is not finite either and would otherwise be reported as an
  // overflow. It arises, for example, from a negative base with a fractional exponent.
  if (std::isnan(value)) Raise(error::kInvalidCall);
  if (!std::isfinite(value)) Raise(error::kOverflow);
  // Turns negative zero into plain zero.
  return Value::Double(value == 0 ? 0.0 : value);
}

// A whole result in the narrowest type from `rank` on that holds it.
Value FitWhole(std::int64_t value, int rank) {
  // Results widen but never narrow below the given rank: Integer 32767 + 1 becomes Long 32768,
  // while a small result of two Longs stays Long. Past the Long range the value becomes a Double
  // instead of raising an overflow.
  if (rank == 0 && value >= INT16_MIN && value <= INT16_MAX) {
    return Value::Integer(static_cast<std::int16_t>(value));
  }
  if (value >= INT32_MIN && value <= INT32_MAX) {
    return Value::Long(static_cast<std::int32_t>(value));
  }
  return Value::Double(static_cast<double>(value));
}

std::int64_t WholeOf(const Number& n) {
  if (n.rank != 2) return n.whole;
  const double rounded = RoundHalfEven(n.real);
  // The range is tested after rounding, so 2147483647.4 passes and 2147483647.5 overflows. The
  // negated form also catches NaN, for which both comparisons are false.
  if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) Raise(error::kOverflow);
  return static_cast<std::int64_t>(rounded);
}

Value Arithmetic(BinaryOp op, const Value& left, const Value& right) {
  // The left operand is converted first, so its error is the one raised when both are bad.
  const Number a = ToNumber(left);
  const Number b = ToNumber(right);
  const int rank = a.rank > b.rank ? a.rank : b.rank;
  switch (op) {
    case BinaryOp::kAdd:
    case BinaryOp::kSubtract:
    case BinaryOp::kMultiply:
      if (rank == 2) {
        const double x = AsReal(a);
        const double y = AsReal(b);
        return CheckedDouble(op == BinaryOp::kAdd        ? x + y
                             : op == BinaryOp::kSubtract ? x - y
                                                         : x * y);
      }
      // The operands are at most 32 bits wide, so even their product fits in 64 bits. 300 * 200
      // leaves the Integer range and comes back as Long 60000.
      return FitWhole(op == BinaryOp::kAdd        ? a.whole + b.whole
                      : op == BinaryOp::kSubtract ? a.whole - b.whole
                                                  : a.whole * b.whole,
                      rank);
    // Always gives a Double, even for 6 / 3. Zero over zero is reported as an overflow, any other
    // division by zero as such.
    case BinaryOp::kDivide: {
      const double x = AsReal(a);
      const double y = AsReal(b);
      if (y == 0) Raise(x == 0 ? error::kOverflow : error::kDivisionByZero);
      return CheckedDouble(x / y);
    }
    case BinaryOp::kIntDivide:
    case BinaryOp::kMod: {
      const std::int64_t x = WholeOf(a);
      const std::int64_t y = WholeOf(b);
      if (y == 0) Raise(error::kDivisionByZero);
      const std::int64_t result = op == BinaryOp::kIntDivide ? x / y : x % y;
      if (result < INT32_MIN || result > INT32_MAX) Raise(error::kOverflow);
      // A Double operand has been rounded to a whole number, so the result is a Long rather than a
      // Double.
      return FitWhole(result, rank == 2 ? 1 : rank);
    }
    case BinaryOp::kPower:
      return CheckedDouble(std::pow(AsReal(a), AsReal(b)));
    default:
      break;
  }
  Mismatch();
}

// Comparison classes: 0 Empty, 1 number (Booleans too), 2 text.
int ClassOf(const Value& value) {
  // Null would fall into the number class; Comparison must have dealt with it already.
  switch (value.type) {
    case Type::kEmpty:
      return 0;
    case Type::kString:
      return 2;
    case Type::kObject:
      Raise(error::kObjectNotSet);
    default:
      return 1;
  }
}

int Sign(double difference) {
  return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

int CompareNumbers(const Value& left, const Value& right) {
  const Number a = ToNumber(left);
  const Number b = ToNumber(right);
  if (a.rank != 2 && b.rank != 2) return a.whole < b.whole ? -1 : a.whole > b.whole ? 1 : 0;
  // If the difference of two finite numbers overflows to infinity, its sign is still the right
  // one.
  return Sign(AsReal(a) - AsReal(b));
}

int CompareValues(const Value& left, const Value& right) {
  const int a = ClassOf(left);
  const int b = ClassOf(right);
  if (a == 0 && b == 0) return 0;
  // Numbers and texts are not converted to each other here: 10 is less than "9" because a number
  // comes before any text. Empty compares as an empty text against text and as 0 against a number.
  if (a == 2 || b == 2) {
    if (a == 1) return -1;  // a number is less than any text
    if (b == 1) return 1;
    return CompareText(left.text.view(), right.text.view(), false);
  }
  return CompareNumbers(left, right);
}

Value Comparison(BinaryOp op, const Value& left, const Value& right) {
  // The result is Null rather than False; IsTrue later reads it as false.
  if (left.type == Type::kNull || right.type == Type::kNull) return Value::Null();
  const int order = CompareValues(left, right);
  switch (op) {
    case BinaryOp::kEqual:
      return Value::Bool(order == 0);
    case BinaryOp::kNotEqual:
      return Value::Bool(order != 0);
    case BinaryOp::kLess:
      return Value::Bool(order < 0);
    case BinaryOp::kGreater:
      return Value::Bool(order > 0);
    case BinaryOp::kLessEqual:
      return Value::Bool(order <= 0);
    default:
      return Value::Bool(order >= 0);
  }
}

// An operand of the logical operators: a Boolean, or a whole number of rank 0 or 1.
struct Bits {
  // When is_null is set the other members carry no meaning. A Boolean is held as -1 or 0, so
  // bitwise operators work on it unchanged.
  bool is_null;
  bool is_boolean;
  int rank;
  std::int32_t value;
};

Bits ToBits(const Value& value) {
  switch (value.type) {
    case Type::kNull:
      return {true, false, 0, 0};
    case Type::kBoolean:
      return {false, true, 0, value.boolean ? -1 : 0};
    case Type::kString: {
      bool flag = false;
      double number = 0;
      // A number in text always counts as a Long and is rounded, so "2.5" gives 2; one beyond the
      // Long range raises an overflow. True and False are tried only after that.
      if (ParseNumber(value.text.view(), &number)) {
        return {false, false, 1, ToLong(Value::Double(number))};
      }
      if (ParseBooleanText(value.text.view(), &flag)) return {false, true, 0, flag ? -1 : 0};
      Mismatch();
    }
    default: {
      const Number n = ToNumber(value);
      return {false, false, n.rank == 0 ? 0 : 1, static_cast<std::int32_t>(WholeOf(n))};
    }
  }
}

Value FromBits(std::int32_t value, bool boolean, int rank) {
  if (boolean) return Value::Bool(value != 0);
  // The cast loses nothing: the bits come from sign-extended 16-bit values, and And, Or, Xor and
  // Not keep such values in range.
  if (rank == 0) return Value::Integer(static_cast<std::int16_t>(value));
  return Value::Long(value);
}

Value Logical(BinaryOp op, const Value& left, const Value& right) {
  // Imp and Eqv are built from the other operators, so they inherit the Null rules below: Null Imp
  // True becomes Null Or True, which is True. In numbers, 5 Imp 3 is -6 Or 3 = -5.
  if (op == BinaryOp::kImp) return Logical(BinaryOp::kOr, LogicalNot(left), right);
  if (op == BinaryOp::kEqv) return LogicalNot(Logical(BinaryOp::kXor, left, right));
  const Bits a = ToBits(left);
  const Bits b = ToBits(right);
  if (a.is_null || b.is_null) {
    if (a.is_null && b.is_null) return Value::Null();
    const Bits& known = a.is_null ? b : a;
    // Null And 0 is 0, Null Or -1 is -1: the known side decides alone.
    if (op == BinaryOp::kAnd && known.value == 0) return FromBits(0, known.is_boolean, known.rank);
    if (op == BinaryOp::kOr && known.value == -1) {
      return FromBits(-1, known.is_boolean, known.rank);
    }
    return Value::Null();
  }
  // One operand that is not a Boolean makes the result a number: True And 5 is -1 And 5 = 5, an
  // Integer.
  const bool boolean = a.is_boolean && b.is_boolean;
  const int rank = a.rank > b.rank ? a.rank : b.rank;
  const std::int32_t result = op == BinaryOp::kAnd  ? (a.value & b.value)
                              : op == BinaryOp::kOr ? (a.value | b.value)
                                                    : (a.value ^ b.value);
  return FromBits(result, boolean, rank);
}

Value Concatenation(const Value& left, const Value& right, Runtime& runtime) {
  // A single Null joins as an empty text, and only two of them give Null. The + operator differs:
  // there one Null is enough.
  if (left.type == Type::kNull && right.type == Type::kNull) return Value::Null();
  // These strings keep the buffers alive while Concat reads their views.
  const String a = left.type == Type::kNull ? String() : ToText(left, runtime);
  const String b = right.type == Type::kNull ? String() : ToText(right, runtime);
  return Value::Text(runtime.Concat(a.view(), b.view()));
}

// Widens each char on its own, which is right only for ASCII such as the output of to_chars.
std::u16string Widen(const char* text, std::size_t length) {
  return std::u16string(text, text + length);
}

}  // namespace

Value Binary(BinaryOp op, const Value& left, const Value& right, Runtime& runtime) {
  switch (op) {
    case BinaryOp::kAdd:
      // After this test the types decide between joining and adding: "1" + "2" is the text "12",
      // but "1" + 2 is the Double 3.
      if (left.type == Type::kNull || right.type == Type::kNull) return Value::Null();
      // Texts join; Empty joins a text as an empty one.
      if ((left.type == Type::kString &&
           (right.type == Type::kString || right.type == Type::kEmpty)) ||
          (left.type == Type::kEmpty && right.type == Type::kString)) {
        return Value::Text(runtime.Concat(left.text.view(), right.text.view()));
      }
      return Arithmetic(op, left, right);
    case BinaryOp::kSubtract:
    case BinaryOp::kMultiply:
    case BinaryOp::kDivide:
    case BinaryOp::kIntDivide:
    case BinaryOp::kMod:
    case BinaryOp::kPower:
      if (left.type == Type::kNull || right.type == Type::kNull) return Value::Null();
      return Arithmetic(op, left, right);
    case BinaryOp::kConcat:
      return Concatenation(left, right, runtime);
    case BinaryOp::kIs:
      if (left.type != Type::kObject || right.type != Type::kObject) {
        Raise(error::kObjectRequired);
      }
      return Value::Bool(true);  // Nothing is the only object
    case BinaryOp::kAnd:
    case BinaryOp::kOr:
    case BinaryOp::kXor:
    case BinaryOp::kEqv:
    case BinaryOp::kImp:
      return Logical(op, left, right);
    default:
      // Comparing texts reads them through: that work is paid for like making a string.
      if (left.type == Type::kString && right.type == Type::kString) {
        // CompareText reads no further than the shorter text, so that length sets the price; below
        // 32 units it is nothing.
        runtime.Tick(std::min(left.text.size(), right.text.size()) / 32);
      }
      return Comparison(op, left, right);
  }
}

Value Negate(const Value& operand) {
  switch (operand.type) {
    case Type::kNull:
      return Value::Null();
    case Type::kEmpty:
      return Value::Integer(0);
    case Type::kBoolean:
      return Value::Integer(operand.boolean ? 1 : 0);
    case Type::kInteger:
      // Widened before the sign changes, because the lowest value has no positive partner in its
      // own type: -(-32768) becomes Long 32768, and the lowest Long becomes a Double.
      return FitWhole(-std::int64_t{operand.integer}, 0);
    case Type::kLong:
      return FitWhole(-std::int64_t{operand.integer}, 1);
    default:
      return CheckedDouble(-ToDouble(operand));
  }
}

Value LogicalNot(const Value& operand) {
  if (operand.type == Type::kNull) return Value::Null();
  const Bits bits = ToBits(operand);
  // Flipping all bits swaps -1 and 0, so a Boolean stays a Boolean; Not 5 is -6.
  return FromBits(~bits.value, bits.is_boolean, bits.rank);
}

double ToDouble(const Value& value) {
  return AsReal(ToNumber(value));
}

std::int32_t ToLong(const Value& value) {
  const Number n = ToNumber(value);
  return static_cast<std::int32_t>(WholeOf(n));
}

std::int16_t ToInteger(const Value& value) {
  const std::int32_t whole = ToLong(value);
  // Rounding has already happened in ToLong, so 32767.5 becomes 32768 and overflows.
  if (whole < INT16_MIN || whole > INT16_MAX) Raise(error::kOverflow);
  return static_cast<std::int16_t>(whole);
}

bool ToBoolean(const Value& value) {
  switch (value.type) {
    case Type::kBoolean:
      return value.boolean;
    case Type::kString: {
      bool flag = false;
      if (ParseBooleanText(value.text.view(), &flag)) return flag;
      double number = 0;
      if (!ParseNumber(value.text.view(), &number)) Mismatch();
      return number != 0;
    }
    default: {
      const Number n = ToNumber(value);
      // A Double is not rounded here, so 0.4 is true, whereas the logical operators round it to 0
      // first.
      return n.rank == 2 ? n.real != 0 : n.whole != 0;
    }
  }
}

bool IsTrue(const Value& value) {
  // Null counts as false instead of raising as it does in ToBoolean.
  return value.type != Type::kNull && ToBoolean(value);
}

bool IsNumeric(const Value& value) {
  switch (value.type) {
    case Type::kEmpty:
    case Type::kBoolean:
    case Type::kInteger:
    case Type::kLong:
    case Type::kDouble:
      return true;
    case Type::kString: {
      double number = 0;
      // Accepts just what ToNumber can convert, so the text "True" is not numeric although
      // ToBoolean takes it.
      return ParseNumber(value.text.view(), &number);
    }
    default:
      return false;
  }
}

String ToText(const Value& value, Runtime& runtime) {
  switch (value.type) {
    case Type::kEmpty:
      return String();
    case Type::kNull:
      Raise(error::kInvalidUseOfNull);
    case Type::kBoolean:
      return runtime.MakeString(value.boolean ? u"True" : u"False");
    case Type::kInteger:
    case Type::kLong: {
      // The longest Long, -2147483648, needs 11 characters.
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.integer).ptr;
      return runtime.MakeString(Widen(digits, static_cast<std::size_t>(end - digits)));
    }
    case Type::kDouble:
      return runtime.MakeString(FormatDouble(value.real));
    case Type::kString:
      // Shares the buffer, so turning text into text makes no new copy.
      return value.text;
    case Type::kObject:
      Raise(error::kObjectNotSet);
  }
  Mismatch();
}

// Checks the whole grammar by hand, because from_chars would also take words such as inf and would
// stop quietly at trailing characters. Accepts .5, 5. and -1.5E3, with blanks around them. On
// false the output is not set.
bool ParseNumber(std::u16string_view text, double* number) {
  // No number is that long, even with blanks around it; reading it would cost unpaid work.
  if (text.size() > kMaxNumberText) return false;
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (text.empty()) return false;
  // Only an ampersand in first place leads there, so a sign before a radix form is turned down.
  if (text[0] == u'&') return ParseRadix(text, number);

  // Only ASCII can be part of a number; copy it narrow for from_chars.
  char narrow[400];
  // This one test bounds the array for all the loops below, as each unit adds at most one char to
  // it.
  if (text.size() >= sizeof narrow) return false;
  std::size_t length = 0;
  std::size_t i = 0;
  bool negative = false;
  // The sign is kept apart because from_chars does not accept a leading plus.
  if (text[i] == u'+' || text[i] == u'-') negative = text[i++] == u'-';
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) {
    narrow[length++] = static_cast<char>(text[i++]);
    digits = true;
  }
  if (i < text.size() && text[i] == u'.') {
    narrow[length++] = '.';
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      narrow[length++] = static_cast<char>(text[i++]);
      digits = true;
    }
  }
  if (!digits) return false;
  if (i < text.size() &&
      (text[i] == u'e' || text[i] == u'E' || text[i] == u'd' || text[i] == u'D')) {
    // A D exponent is rewritten because from_chars knows only E: 1D3 reads as 1000.
    narrow[length++] = 'e';
    ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
      narrow[length++] = static_cast<char>(text[i++]);
    }
    bool exponent_digits = false;
    while (i < text.size() && IsDigit(text[i])) {
      narrow[length++] = static_cast<char>(text[i++]);
      exponent_digits = true;
    }
    if (!exponent_digits) return false;
  }
  if (i != text.size()) return false;
  double value = 0;
  const auto result = std::from_chars(narrow, narrow + length, value);
  // An exponent out of range, as in 1E999, makes the text no number at all, so ToNumber reports a
  // type mismatch and not an overflow.
  if (result.ec != std::errc() || result.ptr != narrow + length || !std::isfinite(value)) {
    return false;
  }
  *number = negative ? -value : value;
  return true;
}

std::u16string FormatDouble(double value) {
  // Covers negative zero too, which to_chars would write with a minus sign.
  if (value == 0) return u"0";
  char digits[40];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. The text may
  // therefore read back as a slightly different number. From 1E+15 on, the exponent form is used.
  const auto end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 15).ptr;
  std::u16string text = Widen(digits, static_cast<std::size_t>(end - digits));
  for (auto& c : text) {
    if (c == u'e') c = u'E';
  }
  return text;
}

// Orders by UTF-16 unit, not by any language's alphabet: with case respected, "B" comes before
// "a". If one text begins with the other, the shorter is less.
int CompareText(std::u16string_view left, std::u16string_view right, bool ignore_case) {
  const std::size_t common = left.size() < right.size() ? left.size() : right.size();
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t a = ignore_case ? BasicLower(left[i]) : left[i];
    const char16_t b = ignore_case ? BasicLower(right[i]) : right[i];
    if (a != b) return a < b ? -1 : 1;
  }
  return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

}  // namespace plat::vbs

namespace plat::testing {

void SetScriptStepLimit(std::uint64_t steps) {
  // Affects only a Runtime constructed afterwards; 0 brings back the built-in limit.
  vbs::step_limit_seam = steps;
}

}  // namespace plat::testing
