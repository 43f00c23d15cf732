// The VBScript interpreter: holds the parsed blocks, their procedures and the global
// variables, runs global code and calls procedures, binding names when they run as the
// language does (locals, the function's own value, globals, procedures, built-ins).
//
// Every error is thrown as a Fault placed at the failing statement. A call deeper than
// kMaxCallDepth, or one that would take the native stack past kMaxStackBytes, is "Out of
// stack space"; the step and string budgets are the Runtime's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/script/vbs_parser.h"
#include "platform/script/vbs_value.h"

namespace plat::vbs {

struct Builtin;

class Interpreter {
 public:
  static constexpr int kMaxCallDepth = 200;
  static constexpr std::size_t kMaxStackBytes = std::size_t{512} << 10;

  explicit Interpreter(Runtime& runtime);
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;
  ~Interpreter();

  // Takes a parsed block as block number `index`: its procedures, variables and constants
  // become known at once, its global code runs at the next RunPending. A procedure whose
  // name is already taken is a placed "Name redefined" Fault and nothing is taken.
  void AddBlock(std::unique_ptr<ScriptBlock> block, std::uint16_t index);
  // Runs the global code of the blocks added since the last run, in order; a block whose
  // code fails is counted as run.
  void RunPending();

  // The procedures in the order they were defined; the index is the engine's member id.
  const std::vector<const Procedure*>& procedures() const { return procedure_list_; }
  const Procedure* FindProcedure(std::u16string_view folded) const;
  // Calls a procedure with values (copies, as a host passes them); a Function's value, or
  // Empty for a Sub. The argument count must match.
  Value Call(const Procedure& procedure, std::vector<Value> arguments);

 private:
  struct Variable {
    Value own;
    Value* alias = nullptr;  // a ByRef parameter's caller variable
    bool constant = false;
    Value& value() { return alias != nullptr ? *alias : own; }
  };
  using Scope = std::unordered_map<std::u16string, Variable>;
  struct Frame {
    const Procedure* procedure = nullptr;  // null for global code
    Scope locals;
    Value result;
    std::uint16_t block = 0;
    bool explicit_only = false;
  };
  enum class Flow { kNormal, kExitDo, kExitFor, kExitProcedure };

  Flow RunBlock(const Block& block);
  Flow Run(const Stmt& statement);
  Flow RunFor(const Stmt& statement);
  Flow RunDo(const Stmt& statement);
  Value Evaluate(const Expr& expression);
  Value EvaluateName(const Expr& expression);
  Value EvaluateChain(const Expr& expression);
  Value CallProcedure(const Procedure& procedure, const Expr* call, std::vector<Value>* values);
  Value CallBuiltin(const Expr& call, const Builtin& builtin);
  void Assign(const Expr& target, Value value, bool set);

  // The variable a name denotes here, or null; *constant tells whether it may be written.
  Value* FindVariable(const std::u16string& name, bool* constant);
  // A new implicit variable of the current scope ("Variable is undefined" under Option
  // Explicit).
  Value* CreateVariable(const Expr& name);
  void CheckStack();

  Runtime& runtime_;
  std::vector<std::unique_ptr<ScriptBlock>> blocks_;
  std::size_t pending_ = 0;
  Scope globals_;
  std::unordered_map<std::u16string, const Procedure*> procedure_map_;
  std::vector<const Procedure*> procedure_list_;
  Frame* frame_ = nullptr;
  int call_depth_ = 0;
  const char* stack_base_ = nullptr;
};

}  // namespace plat::vbs
