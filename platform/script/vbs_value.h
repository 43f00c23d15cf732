// Values of the VBScript engine and what the language does with them: its conversions
// (CStr, CBool, CLng, ...), its operators with their type rules, and the run-time budget that
// every evaluation draws on (steps, string sizes, string memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plat::vbs {

class Runtime;

// An immutable shared UTF-16 string whose memory is charged to its Runtime.
class String {
 public:
  String() = default;
  String(const String& other);
  String(String&& other) noexcept;
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  ~String();

  std::u16string_view view() const;
  std::uint32_t size() const;

  struct Rep;

 private:
  friend class Runtime;
  explicit String(Rep* rep) : rep_(rep) {}
  Rep* rep_ = nullptr;
};

// The budget of one engine. Every failure is thrown as a Fault.
class Runtime {
 public:
  // A longer string is "Out of string space".
  static constexpr std::uint32_t kMaxStringUnits = 1u << 20;
  // More live string memory than this is "Out of memory".
  static constexpr std::size_t kStringBudgetBytes = std::size_t{32} << 20;
  // Steps of one entry into the script (its global code, one call from the host): every
  // statement and expression is one, and a new string one more per 32 units.
  static constexpr std::uint64_t kStepLimit = 1'000'000;

  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  String MakeString(std::u16string_view units);
  String Concat(std::u16string_view first, std::u16string_view second);
  // A string of `length` units written by fill(char16_t*) before anyone sees it.
  template <typename Fill>
  String Build(std::size_t length, Fill&& fill) {
    char16_t* units = nullptr;
    String result = Allocate(length, &units);
    fill(units);
    return result;
  }

  // Counts `cost` steps; beyond the limit the script is stopped.
  void Tick(std::uint64_t cost = 1) {
    steps_ += cost;
    if (steps_ > step_limit_) StepLimitReached();
  }
  void ResetSteps() { steps_ = 0; }
  std::size_t string_bytes() const { return string_bytes_; }

 private:
  friend class String;
  String Allocate(std::size_t length, char16_t** units);
  void Release(std::size_t bytes) { string_bytes_ -= bytes; }
  [[noreturn]] void StepLimitReached();

  std::uint64_t steps_ = 0;
  std::uint64_t step_limit_;
  std::size_t string_bytes_ = 0;
};

enum class Type : std::uint8_t {
  kEmpty,
  kNull,
  kBoolean,
  kInteger,  // 16 bits
  kLong,     // 32 bits
  kDouble,
  kString,
  kObject,  // only Nothing exists
};

struct Value {
  Type type = Type::kEmpty;
  bool boolean = false;
  std::int32_t integer = 0;  // Integer and Long
  double real = 0;
  String text;

  static Value Null() { return WithType(Type::kNull); }
  static Value Nothing() { return WithType(Type::kObject); }
  static Value Bool(bool value) {
    Value v = WithType(Type::kBoolean);
    v.boolean = value;
    return v;
  }
  static Value Integer(std::int16_t value) {
    Value v = WithType(Type::kInteger);
    v.integer = value;
    return v;
  }
  static Value Long(std::int32_t value) {
    Value v = WithType(Type::kLong);
    v.integer = value;
    return v;
  }
  static Value Double(double value) {
    Value v = WithType(Type::kDouble);
    v.real = value;
    return v;
  }
  static Value Text(String value) {
    Value v = WithType(Type::kString);
    v.text = std::move(value);
    return v;
  }

 private:
  static Value WithType(Type type) {
    Value v;
    v.type = type;
    return v;
  }
};

enum class BinaryOp : std::uint8_t {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kIntDivide,
  kMod,
  kPower,
  kConcat,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
  kIs,
  kAnd,
  kOr,
  kXor,
  kEqv,
  kImp,
};

Value Binary(BinaryOp op, const Value& left, const Value& right, Runtime& runtime);
Value Negate(const Value& operand);
Value LogicalNot(const Value& operand);

// The language's conversions; each throws its Fault (Type mismatch, Overflow, Invalid use of
// Null, Object variable not set).
double ToDouble(const Value& value);
std::int32_t ToLong(const Value& value);  // rounds half to even
std::int16_t ToInteger(const Value& value);
bool ToBoolean(const Value& value);
String ToText(const Value& value, Runtime& runtime);
// A condition of If, While, Do: Null counts as False.
bool IsTrue(const Value& value);
// IsNumeric: numbers, Booleans, Empty and texts that read as a number.
bool IsNumeric(const Value& value);

// A text as a number the way the language reads one: blanks around it, a sign, decimal
// digits with a point and an exponent (E or D), or &H / &O forms.
bool ParseNumber(std::u16string_view text, double* number);
// A Double as the language writes it: up to 15 significant digits.
std::u16string FormatDouble(double value);

// -1, 0 or 1; by units, or by their lower-case forms (BasicLower of platform/char_case.h).
int CompareText(std::u16string_view left, std::u16string_view right, bool ignore_case);

}  // namespace plat::vbs

// Test seams: production code never calls these.
namespace plat::testing {

// Makes script engines created from now on stop each entry into the script after `steps`
// steps (0: the engine's own limit).
void SetScriptStepLimit(std::uint64_t steps);

}  // namespace plat::testing
