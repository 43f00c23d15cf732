// The VBScript parser: one script text becomes a ScriptBlock of procedures, declarations and
// global statements. Names are kept folded to lower case; resolving them is left to the
// interpreter, as the language binds them when the code runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/vbs_value.h"

namespace plat::vbs {

struct SourcePos {
  std::uint32_t line = 0;  // from 0, within the text
  std::uint32_t column = 0;
};

enum class ExprKind : std::uint8_t {
  kLiteral,
  kName,    // a variable, a constant or a procedure, with or without an argument list
  kMember,  // base.name: the engine has no objects, so it always fails when run
  kNegate,
  kNot,
  kParen,  // a parenthesised expression: passed by value even to a ByRef parameter
  kChain,  // operand (op operand)... of one precedence level, left to right
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct ChainLink {
  BinaryOp op;
  ExprPtr operand;
};

struct Expr {
  ExprKind kind = ExprKind::kLiteral;
  SourcePos pos;
  Value literal;           // kLiteral
  std::u16string name;     // kName, kMember: folded
  std::u16string written;  // kName, kMember: as written, for error texts
  bool has_arguments = false;
  std::vector<ExprPtr> arguments;  // kName, kMember
  ExprPtr operand;                 // kNegate, kNot, kParen, kChain (first), kMember (base)
  std::vector<ChainLink> links;    // kChain
};

enum class StmtKind : std::uint8_t {
  kAssign,  // target = value
  kSet,     // Set target = value
  kCall,    // target is the called name with its arguments
  kIf,
  kSelect,
  kFor,
  kDo,  // also While ... Wend
  kExit,
  kNothing,
};

enum class LoopTest : std::uint8_t { kNone, kWhileBefore, kUntilBefore, kWhileAfter, kUntilAfter };
enum class ExitKind : std::uint8_t { kDo, kFor, kFunction, kSub };

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct Branch {
  ExprPtr condition;            // If and ElseIf
  std::vector<ExprPtr> values;  // Case
  Block body;
};

struct Stmt {
  StmtKind kind = StmtKind::kNothing;
  SourcePos pos;
  ExprPtr target;  // kAssign, kSet, kCall, kFor (the counter)
  ExprPtr limit;   // kFor
  ExprPtr step;    // kFor, may be absent
  std::vector<Branch> branches;
  bool has_otherwise = false;
  Block otherwise;  // Else, Case Else
  Block body;       // kFor, kDo
  LoopTest test = LoopTest::kNone;
  bool while_wend = false;  // kDo written as While ... Wend: Exit Do passes through it
  ExitKind exit = ExitKind::kDo;

  // One more expression, named as the statement's kind has it; no kind has two of them, so
  // they share one place.
  ExprPtr& value() { return expression_; }  // kAssign, kSet
  const ExprPtr& value() const { return expression_; }
  ExprPtr& start() { return expression_; }  // kFor
  const ExprPtr& start() const { return expression_; }
  ExprPtr& condition() { return expression_; }  // kDo, absent without a While or Until test
  const ExprPtr& condition() const { return expression_; }
  ExprPtr& subject() { return expression_; }  // kSelect
  const ExprPtr& subject() const { return expression_; }

 private:
  ExprPtr expression_;
};

struct Declaration {
  std::u16string name;  // folded
  std::u16string written;
  SourcePos pos;
};

struct Constant {
  std::u16string name;
  std::u16string written;
  SourcePos pos;
  Value value;
};

struct Parameter {
  std::u16string name;
  std::u16string written;
  bool by_reference = true;
};

struct Procedure {
  std::u16string name;
  std::u16string written;
  bool is_function = false;
  SourcePos pos;
  std::vector<Parameter> parameters;
  std::vector<Declaration> variables;  // Dim, wherever it stands in the body
  std::vector<Constant> constants;
  Block body;
  std::uint16_t block = 0;  // set by the interpreter
  bool explicit_only = false;
};

struct ScriptBlock {
  Block code;
  std::vector<Declaration> variables;
  std::vector<Constant> constants;
  std::vector<std::unique_ptr<Procedure>> procedures;
  bool explicit_only = false;  // Option Explicit
};

// Deepest nesting of blocks and expressions that the parser accepts.
inline constexpr int kMaxNesting = 100;

// Parses one script text. A compilation error is thrown as a placed Fault: the language's
// syntax errors; "Permission denied" for what the engine refuses to run (object creation,
// Execute, ExecuteGlobal, Eval, GetRef, user interface); "Syntax error" for statements it
// does not have (Class, With, ReDim, Erase, On Error, Property, For Each, arrays);
// "Out of stack space" beyond kMaxNesting.
std::unique_ptr<ScriptBlock> ParseScript(std::u16string_view source, Runtime& runtime);

// Names that scripts may not use at all.
bool IsRefusedName(std::u16string_view folded);

}  // namespace plat::vbs
