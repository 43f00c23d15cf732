#include "platform/script/vbs_interpreter.h"

#include <utility>

#include "platform/script/vbs_builtins.h"
#include "platform/script/vbs_errors.h"

namespace plat::vbs {
namespace {

// Marks where an entry into the script began, so that nested calls can measure the stack.
class StackBase {
 public:
  explicit StackBase(const char** base) : base_(base), owner_(*base == nullptr) {
    if (owner_) *base_ = static_cast<const char*>(__builtin_frame_address(0));
  }
  ~StackBase() {
    if (owner_) *base_ = nullptr;
  }
  StackBase(const StackBase&) = delete;
  StackBase& operator=(const StackBase&) = delete;

 private:
  const char** base_;
  bool owner_;
};

void Place(Fault& fault, std::uint16_t block, const SourcePos& pos) {
  if (fault.where_set) return;
  fault.where_set = true;
  fault.block = block;
  fault.line = pos.line;
  fault.column = pos.column;
}

}  // namespace

Interpreter::Interpreter(Runtime& runtime) : runtime_(runtime) {
  for (const auto& c : BuiltinConstants()) {
    Variable& variable = globals_[std::u16string(c.name)];
    variable.constant = true;
    switch (c.type) {
      case Type::kString:
        variable.own = Value::Text(runtime_.MakeString(c.text));
        break;
      case Type::kLong:
        variable.own = Value::Long(c.number);
        break;
      case Type::kBoolean:
        variable.own = Value::Bool(c.number != 0);
        break;
      default:
        variable.own = Value::Integer(static_cast<std::int16_t>(c.number));
        break;
    }
  }
}

Interpreter::~Interpreter() = default;

void Interpreter::AddBlock(std::unique_ptr<ScriptBlock> block, std::uint16_t index) {
  for (const auto& procedure : block->procedures) {
    if (procedure_map_.count(procedure->name) != 0 || globals_.count(procedure->name) != 0) {
      RaiseAt(error::kNameRedefined, procedure->pos.line, procedure->pos.column,
              procedure->written);
    }
  }
  for (const auto& procedure : block->procedures) {
    procedure->block = index;
    procedure_map_[procedure->name] = procedure.get();
    procedure_list_.push_back(procedure.get());
  }
  for (const auto& variable : block->variables) {
    if (procedure_map_.count(variable.name) == 0) globals_.try_emplace(variable.name);
  }
  for (const auto& constant : block->constants) {
    Variable& variable = globals_[constant.name];
    variable.own = constant.value;
    variable.constant = true;
  }
  blocks_.push_back(std::move(block));
}

void Interpreter::RunPending() {
  StackBase base(&stack_base_);
  while (pending_ < blocks_.size()) {
    const std::size_t index = pending_++;
    Frame frame;
    frame.block = static_cast<std::uint16_t>(index);
    frame.explicit_only = blocks_[index]->explicit_only;
    Frame* const outer = frame_;
    frame_ = &frame;
    try {
      RunBlock(blocks_[index]->code);
    } catch (...) {
      frame_ = outer;
      throw;
    }
    frame_ = outer;
  }
}

const Procedure* Interpreter::FindProcedure(std::u16string_view folded) const {
  const auto it = procedure_map_.find(std::u16string(folded));
  return it == procedure_map_.end() ? nullptr : it->second;
}

Value Interpreter::Call(const Procedure& procedure, std::vector<Value> arguments) {
  StackBase base(&stack_base_);
  try {
    return CallProcedure(procedure, nullptr, &arguments);
  } catch (Fault& fault) {
    Place(fault, procedure.block, procedure.pos);
    throw;
  }
}

Interpreter::Flow Interpreter::RunBlock(const Block& block) {
  for (const auto& statement : block) {
    const Flow flow = Run(*statement);
    if (flow != Flow::kNormal) return flow;
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::Run(const Stmt& statement) {
  try {
    runtime_.Tick();
    switch (statement.kind) {
      case StmtKind::kAssign:
        Assign(*statement.target, Evaluate(*statement.value()), false);
        return Flow::kNormal;
      case StmtKind::kSet:
        Assign(*statement.target, Evaluate(*statement.value()), true);
        return Flow::kNormal;
      case StmtKind::kCall:
        Evaluate(*statement.target);
        return Flow::kNormal;
      case StmtKind::kIf:
        for (const auto& branch : statement.branches) {
          if (IsTrue(Evaluate(*branch.condition))) return RunBlock(branch.body);
        }
        return statement.has_otherwise ? RunBlock(statement.otherwise) : Flow::kNormal;
      case StmtKind::kSelect: {
        const Value subject = Evaluate(*statement.subject());
        for (const auto& branch : statement.branches) {
          for (const auto& value : branch.values) {
            if (IsTrue(Binary(BinaryOp::kEqual, subject, Evaluate(*value), runtime_))) {
              return RunBlock(branch.body);
            }
          }
        }
        return statement.has_otherwise ? RunBlock(statement.otherwise) : Flow::kNormal;
      }
      case StmtKind::kFor:
        return RunFor(statement);
      case StmtKind::kDo:
        return RunDo(statement);
      case StmtKind::kExit:
        switch (statement.exit) {
          case ExitKind::kDo:
            return Flow::kExitDo;
          case ExitKind::kFor:
            return Flow::kExitFor;
          default:
            return Flow::kExitProcedure;
        }
      case StmtKind::kNothing:
        return Flow::kNormal;
    }
    return Flow::kNormal;
  } catch (Fault& fault) {
    Place(fault, frame_->block, statement.pos);
    throw;
  }
}

namespace {

// A For loop's bound as a number: texts convert, Null cannot.
Value LoopNumber(const Value& value) {
  switch (value.type) {
    case Type::kInteger:
    case Type::kLong:
    case Type::kDouble:
      return value;
    case Type::kEmpty:
    case Type::kBoolean:
      return Value::Integer(ToInteger(value));
    default:
      return Value::Double(ToDouble(value));
  }
}

}  // namespace

Interpreter::Flow Interpreter::RunFor(const Stmt& statement) {
  const Value start = LoopNumber(Evaluate(*statement.start()));
  const Value limit = LoopNumber(Evaluate(*statement.limit));
  const Value step = statement.step ? LoopNumber(Evaluate(*statement.step)) : Value::Integer(1);
  const bool upward = ToDouble(step) >= 0;
  Assign(*statement.target, start, false);
  bool constant = false;
  Value* counter = FindVariable(statement.target->name, &constant);
  for (;;) {
    runtime_.Tick();
    const Value beyond =
        Binary(upward ? BinaryOp::kGreater : BinaryOp::kLess, *counter, limit, runtime_);
    if (beyond.type == Type::kNull || IsTrue(beyond)) return Flow::kNormal;
    const Flow flow = RunBlock(statement.body);
    if (flow == Flow::kExitFor) return Flow::kNormal;
    if (flow != Flow::kNormal) return flow;
    *counter = Binary(BinaryOp::kAdd, *counter, step, runtime_);
  }
}

Interpreter::Flow Interpreter::RunDo(const Stmt& statement) {
  const Expr* condition = statement.condition().get();
  for (;;) {
    runtime_.Tick();
    if (statement.test == LoopTest::kWhileBefore && !IsTrue(Evaluate(*condition))) break;
    if (statement.test == LoopTest::kUntilBefore && IsTrue(Evaluate(*condition))) break;
    const Flow flow = RunBlock(statement.body);
    if (flow == Flow::kExitDo && !statement.while_wend) break;
    if (flow != Flow::kNormal) return flow;
    if (statement.test == LoopTest::kWhileAfter && !IsTrue(Evaluate(*condition))) break;
    if (statement.test == LoopTest::kUntilAfter && IsTrue(Evaluate(*condition))) break;
  }
  return Flow::kNormal;
}

Value Interpreter::Evaluate(const Expr& expression) {
  runtime_.Tick();
  switch (expression.kind) {
    case ExprKind::kLiteral:
      return expression.literal;
    case ExprKind::kName:
      return EvaluateName(expression);
    case ExprKind::kMember: {
      // There are no objects: the base is Nothing at best.
      const Value base = Evaluate(*expression.operand);
      if (base.type == Type::kObject) Raise(error::kObjectNotSet);
      Raise(error::kObjectRequired, expression.operand->written);
    }
    case ExprKind::kNegate:
      return Negate(Evaluate(*expression.operand));
    case ExprKind::kNot:
      return LogicalNot(Evaluate(*expression.operand));
    case ExprKind::kParen:
      return Evaluate(*expression.operand);
    case ExprKind::kChain:
      return EvaluateChain(expression);
  }
  Raise(error::kSyntax);
}

Value Interpreter::EvaluateChain(const Expr& expression) {
  Value result = Evaluate(*expression.operand);
  for (const auto& link : expression.links) {
    result = Binary(link.op, result, Evaluate(*link.operand), runtime_);
  }
  return result;
}

Value Interpreter::EvaluateName(const Expr& expression) {
  const std::u16string& name = expression.name;
  const Procedure* own = frame_->procedure;
  // Inside a function its own name is its value, unless it is called with arguments.
  const bool recursive = expression.has_arguments && own != nullptr && own->name == name;
  if (!recursive) {
    bool constant = false;
    if (Value* variable = FindVariable(name, &constant)) {
      if (expression.has_arguments) Raise(error::kTypeMismatch, expression.written);
      return *variable;
    }
  }
  if (const Procedure* procedure = FindProcedure(name)) {
    return CallProcedure(*procedure, &expression, nullptr);
  }
  if (const Builtin* builtin = FindBuiltin(name)) return CallBuiltin(expression, *builtin);
  if (expression.has_arguments) Raise(error::kTypeMismatch, expression.written);
  if (frame_->explicit_only) Raise(error::kVariableUndefined, expression.written);
  return Value();
}

Value Interpreter::CallBuiltin(const Expr& call, const Builtin& builtin) {
  const std::size_t count = call.arguments.size();
  if (count < builtin.min_arguments || count > builtin.max_arguments) {
    Raise(error::kWrongArgumentCount, call.written);
  }
  Value arguments[6];
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < count; ++i) {
    arguments[i] = Evaluate(*call.arguments[i]);
    units += arguments[i].text.size();
  }
  // Built-ins read their texts through: that work is paid for like making a string.
  runtime_.Tick(units / 32);
  return builtin.call(runtime_, arguments, count);
}

void Interpreter::CheckStack() {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  const std::size_t used = stack_base_ > here ? static_cast<std::size_t>(stack_base_ - here)
                                              : static_cast<std::size_t>(here - stack_base_);
  if (call_depth_ >= kMaxCallDepth || used > kMaxStackBytes) Raise(error::kOutOfStackSpace);
}

Value Interpreter::CallProcedure(const Procedure& procedure, const Expr* call,
                                 std::vector<Value>* values) {
  const std::size_t count = call != nullptr ? call->arguments.size() : values->size();
  if (count != procedure.parameters.size()) {
    Raise(error::kWrongArgumentCount, procedure.written);
  }
  CheckStack();

  Frame frame;
  frame.procedure = &procedure;
  frame.block = procedure.block;
  frame.explicit_only = procedure.explicit_only;
  for (std::size_t i = 0; i < count; ++i) {
    const Parameter& parameter = procedure.parameters[i];
    Variable variable;
    if (values != nullptr) {
      variable.own = std::move((*values)[i]);
    } else {
      const Expr& argument = *call->arguments[i];
      // A variable passed to a ByRef parameter is shared; anything else is a copy.
      if (parameter.by_reference && argument.kind == ExprKind::kName && !argument.has_arguments) {
        bool constant = false;
        Value* target = FindVariable(argument.name, &constant);
        if (target == nullptr && FindProcedure(argument.name) == nullptr &&
            FindBuiltin(argument.name) == nullptr) {
          target = CreateVariable(argument);
        }
        if (target != nullptr && !constant) variable.alias = target;
      }
      if (variable.alias == nullptr) variable.own = Evaluate(argument);
    }
    frame.locals.insert_or_assign(parameter.name, std::move(variable));
  }
  for (const auto& declaration : procedure.variables) frame.locals.try_emplace(declaration.name);
  for (const auto& constant : procedure.constants) {
    Variable& variable = frame.locals[constant.name];
    variable.own = constant.value;
    variable.constant = true;
  }

  Frame* const caller = frame_;
  frame_ = &frame;
  ++call_depth_;
  try {
    RunBlock(procedure.body);
  } catch (...) {
    frame_ = caller;
    --call_depth_;
    throw;
  }
  frame_ = caller;
  --call_depth_;
  return procedure.is_function ? std::move(frame.result) : Value();
}

Value* Interpreter::FindVariable(const std::u16string& name, bool* constant) {
  *constant = false;
  if (frame_->procedure != nullptr) {
    const auto it = frame_->locals.find(name);
    if (it != frame_->locals.end()) {
      *constant = it->second.constant;
      return &it->second.value();
    }
    if (frame_->procedure->is_function && frame_->procedure->name == name) {
      return &frame_->result;
    }
  }
  const auto it = globals_.find(name);
  if (it == globals_.end()) return nullptr;
  *constant = it->second.constant;
  return &it->second.value();
}

Value* Interpreter::CreateVariable(const Expr& name) {
  if (frame_->explicit_only) Raise(error::kVariableUndefined, name.written);
  Scope& scope = frame_->procedure != nullptr ? frame_->locals : globals_;
  return &scope[name.name].own;
}

void Interpreter::Assign(const Expr& target, Value value, bool set) {
  if (target.kind == ExprKind::kMember) {
    const Value base = Evaluate(*target.operand);
    if (base.type == Type::kObject) Raise(error::kObjectNotSet);
    Raise(error::kObjectRequired, target.operand->written);
  }
  if (set && value.type != Type::kObject) Raise(error::kObjectRequired);
  if (!set && value.type == Type::kObject) Raise(error::kObjectNotSet);
  if (target.has_arguments) Raise(error::kTypeMismatch, target.written);
  bool constant = false;
  Value* variable = FindVariable(target.name, &constant);
  if (variable == nullptr) {
    if (FindProcedure(target.name) != nullptr || FindBuiltin(target.name) != nullptr) {
      Raise(error::kIllegalAssignment, target.written);
    }
    variable = CreateVariable(target);
  } else if (constant) {
    Raise(error::kIllegalAssignment, target.written);
  }
  *variable = std::move(value);
}

}  // namespace plat::vbs
