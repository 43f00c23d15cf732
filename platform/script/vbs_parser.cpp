/*
 * Turns a script text into a ScriptBlock by recursive descent: statements call ParseExpression,
 * which climbs the operator levels down to ParsePrimary. Control starts at ParseScript and
 * Parser::Run; tokens arrive one at a time through Advance into cur_, the single token of
 * lookahead that every parsing method reads. Executable statements are returned as trees, while
 * variables, constants and procedures are entered into the block or the current procedure and
 * return no statement. Errors are thrown at a source position, so a failed parse yields no block.
 */
#include "platform/script/vbs_parser.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "platform/script/vbs_builtins.h"
#include "platform/script/vbs_errors.h"
#include "platform/script/vbs_lexer.h"

namespace plat::vbs {
namespace {

// Object creation, running generated code, references to procedures and user interface.
constexpr std::u16string_view kRefused[] = {
    u"createobject", u"eval",     u"execute",     u"executeglobal", u"getobject",
    u"getref",       u"inputbox", u"loadpicture", u"msgbox",
};

// Levels of the binary operators, loosest first; Not and the signs sit between them.
enum Level : int {
  // The numeric order is the precedence: ParseLevel(level) reads its operands at level + 1, so
  // moving an enumerator changes how expressions group. In "1 + 2 * 3" the Add level gets "2 * 3"
  // as one operand, because Multiply stands further down.
  kLevelImp,
  kLevelEqv,
  kLevelXor,
  kLevelOr,
  kLevelAnd,
  kLevelNot,
  kLevelCompare,
  kLevelConcat,
  kLevelAdd,
  kLevelMod,
  kLevelIntDivide,
  kLevelMultiply,
  kLevelSign,
  kLevelPower,
};

// Every parsing method expects cur_ on the first token of its construct and leaves it on the first
// token after it. One Parser handles one text: Run does not reset the counters or
// statements_seen_.
class Parser {
 public:
  // The lexer keeps only a view, so the source text must stay alive until Run has returned.
  Parser(std::u16string_view source, Runtime& runtime) : lexer_(source), runtime_(runtime) {}

  std::unique_ptr<ScriptBlock> Run() {
    auto block = std::make_unique<ScriptBlock>();
    // Declarations are stored through this pointer while the code is being parsed, so it has to be
    // set before ParseBlock. The local unique_ptr keeps ownership and frees a half-built block
    // when an error is thrown.
    block_ = block.get();
    Advance();
    block->code = ParseBlock();
    // ParseBlock also stops at words such as Loop or End. No construct is open here, so such a
    // word has nothing to close and is an error.
    if (cur_.kind != Tok::kEnd)
      Fail(IsKw(Kw::kNext) ? error::kUnexpectedNext : error::kExpectedStatement);
    return block;
  }

 private:
  // Counts one level of nesting for as long as it lives, which bounds the recursion of nested
  // statements, parentheses and prefix operators. The same count tells ParseStatement whether it
  // is at the top level of the script.
  class Nest {
   public:
    explicit Nest(Parser& parser) : parser_(parser) {
      // Exactly kMaxNesting levels are accepted. If this throws, the destructor does not run and
      // the count stays raised, which does not matter because the error ends the parse.
      if (++parser_.nesting_ > kMaxNesting) parser_.Fail(error::kOutOfStackSpace);
    }
    ~Nest() { --parser_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& parser_;
  };

  // Both parts are needed to go back: the lexer already stands behind cur_, so its state alone
  // would lose the current token.
  struct Saved {
    Lexer::State state;
    Token token;
  };

  // Tokens.

  void Advance() {
    cur_ = lexer_.Next();
    // The check sits where tokens arrive, so a refused name is rejected in any role and any case:
    // as a call, a variable in Dim or a member after a dot. The same word inside a string or
    // comment does not count, because it never becomes an identifier token.
    if (cur_.kind == Tok::kIdentifier && IsRefusedName(FoldName(cur_.text))) {
      RaiseAt(error::kPermissionDenied, cur_.line, cur_.column, cur_.text);
    }
    // New is a reserved word, not an identifier, so the name list above cannot catch it.
    if (IsKw(Kw::kNew)) RaiseAt(error::kPermissionDenied, cur_.line, cur_.column, u"New");
  }
  Saved Save() const { return {lexer_.Save(), cur_}; }
  void Restore(const Saved& saved) {
    lexer_.Restore(saved.state);
    cur_ = saved.token;
  }

  bool IsKw(Kw keyword) const { return cur_.kind == Tok::kKeyword && cur_.keyword == keyword; }
  bool IsOp(Op op) const { return cur_.kind == Tok::kOperator && cur_.op == op; }
  // For words that have a meaning in one place only, Explicit and Step, and stay usable as names
  // elsewhere. The argument must be in lower case.
  bool IsWord(std::u16string_view folded) const {
    return cur_.kind == Tok::kIdentifier && FoldName(cur_.text) == folded;
  }
  bool AtLineEnd() const { return cur_.kind == Tok::kNewline || cur_.kind == Tok::kEnd; }
  // Else ends a statement too: it closes the statements of a one-line If.
  bool AtStatementEnd() const { return AtLineEnd() || cur_.kind == Tok::kColon || IsKw(Kw::kElse); }
  bool AtBlockEnd() const {
    // ParseBlock stops at each of these words without knowing which one its caller wants; the
    // caller checks that and reports the mismatch, so "Do ... Next" fails in ParseDo.
    if (cur_.kind != Tok::kKeyword) return false;
    switch (cur_.keyword) {
      case Kw::kEnd:
      case Kw::kElse:
      case Kw::kElseIf:
      case Kw::kCase:
      case Kw::kNext:
      case Kw::kLoop:
      case Kw::kWend:
        return true;
      default:
        return false;
    }
  }
  SourcePos Pos() const { return {cur_.line, cur_.column}; }

  [[noreturn]] void Fail(std::uint16_t number) const { RaiseAt(number, cur_.line, cur_.column); }
  [[noreturn]] void FailAt(std::uint16_t number, const SourcePos& pos,
                           std::u16string_view name = {}) const {
    RaiseAt(number, pos.line, pos.column, name);
  }
  void ExpectKw(Kw keyword, std::uint16_t number) {
    if (!IsKw(keyword)) Fail(number);
    Advance();
  }
  void Expect(Tok kind, std::uint16_t number) {
    if (cur_.kind != kind) Fail(number);
    Advance();
  }
  void ExpectEqual() {
    if (!IsOp(Op::kEqual)) Fail(error::kExpectedEquals);
    Advance();
  }
  void ExpectStatementEnd() {
    // Only looks and consumes nothing: the separator is left for the loop of ParseBlock or
    // ParseLine, and an Else for the enclosing If.
    if (!AtStatementEnd()) Fail(error::kExpectedEndOfStatement);
  }
  Declaration ExpectIdentifier() {
    if (cur_.kind != Tok::kIdentifier) Fail(error::kExpectedIdentifier);
    // Carries the folded name for comparisons, the spelling for messages and the position, all
    // read before Advance replaces cur_.
    Declaration name{FoldName(cur_.text), cur_.text, Pos()};
    Advance();
    return name;
  }

  // Statements.

  Block ParseBlock() {
    Block block;
    for (;;) {
      while (cur_.kind == Tok::kNewline || cur_.kind == Tok::kColon) Advance();
      if (cur_.kind == Tok::kEnd || AtBlockEnd()) return block;
      // A null result means a declaration, already stored elsewhere. It must still be followed by
      // a separator like any statement.
      if (auto statement = ParseStatement()) block.push_back(std::move(statement));
      ExpectStatementEnd();
    }
  }

  // The statements of a one-line If, up to Else or the end of the line.
  Block ParseLine() {
    Block block;
    for (;;) {
      if (cur_.kind == Tok::kColon) {
        Advance();
        continue;
      }
      // Unlike ParseBlock this does not skip a line break, because the line break is what closes a
      // one-line If.
      if (AtLineEnd() || IsKw(Kw::kElse)) return block;
      if (auto statement = ParseStatement()) block.push_back(std::move(statement));
      ExpectStatementEnd();
    }
  }

  std::unique_ptr<Stmt> NewStatement(StmtKind kind, const SourcePos& pos) {
    auto statement = std::make_unique<Stmt>();
    statement->kind = kind;
    statement->pos = pos;
    return statement;
  }

  std::unique_ptr<Stmt> ParseStatement() {
    const SourcePos pos = Pos();
    // Remembers whether anything came before, for Option Explicit. Blank lines, colons and
    // comments do not count, since they never reach this method.
    const bool first = !statements_seen_;
    statements_seen_ = true;
    if (cur_.kind == Tok::kIdentifier) return ParseAssignOrCall(pos);
    if (cur_.kind != Tok::kKeyword) Fail(error::kExpectedStatement);
    switch (cur_.keyword) {
      case Kw::kDim:
        Advance();
        ParseVariables();
        return nullptr;
      case Kw::kPublic:
      case Kw::kPrivate:
        // Allowed only at the top level of the script: nesting_ is above zero inside an If, a
        // loop, a Select or a procedure body.
        if (procedure_ != nullptr || nesting_ > 0) Fail(error::kSyntax);
        Advance();
        if (IsKw(Kw::kFunction) || IsKw(Kw::kSub)) {
          ParseProcedure();
        } else if (IsKw(Kw::kConst)) {
          Advance();
          ParseConstants();
        } else {
          ParseVariables();
        }
        return nullptr;
      case Kw::kConst:
        Advance();
        ParseConstants();
        return nullptr;
      case Kw::kFunction:
      case Kw::kSub:
        // Since a loop raises nesting_, a procedure can never start inside one. Both loop counters
        // are therefore zero when its body begins, and an Exit Do there cannot refer to a loop
        // outside.
        if (procedure_ != nullptr || nesting_ > 0) Fail(error::kSyntax);
        ParseProcedure();
        return nullptr;
      case Kw::kIf:
        return ParseIf(pos);
      case Kw::kSelect:
        return ParseSelect(pos);
      case Kw::kFor:
        return ParseFor(pos);
      case Kw::kDo:
        return ParseDo(pos);
      case Kw::kWhile:
        return ParseWhile(pos);
      case Kw::kExit:
        return ParseExit(pos);
      case Kw::kCall: {
        Advance();
        if (cur_.kind != Tok::kIdentifier) Fail(error::kExpectedIdentifier);
        auto statement = NewStatement(StmtKind::kCall, pos);
        statement->target = ParseName();
        // Marks "Call F" without parentheses as a call too. With Call, the parentheses are the
        // real argument list, so "Call F(a, b)" passes two arguments.
        statement->target->has_arguments = true;
        return statement;
      }
      case Kw::kSet:
      case Kw::kLet: {
        // Has to be read before Advance, which replaces the keyword.
        const StmtKind kind = IsKw(Kw::kSet) ? StmtKind::kSet : StmtKind::kAssign;
        Advance();
        if (cur_.kind != Tok::kIdentifier) Fail(error::kExpectedIdentifier);
        auto statement = NewStatement(kind, pos);
        statement->target = ParseName();
        ExpectEqual();
        statement->value() = ParseExpression();
        return statement;
      }
      case Kw::kOption:
        Advance();
        // Must be the first statement, so that the flag is set before any procedure copies it.
        if (!IsWord(u"explicit") || !first || nesting_ > 0) Fail(error::kSyntax);
        Advance();
        block_->explicit_only = true;
        return nullptr;
      case Kw::kStop:  // a breakpoint; there is no debugger
        Advance();
        return nullptr;
      case Kw::kNext:
        // ParseBlock stops at Next by itself, so this is reached from the body of a one-line If,
        // as in "If a Then Next".
        Fail(error::kUnexpectedNext);
      case Kw::kClass:
      case Kw::kWith:
      case Kw::kReDim:
      case Kw::kErase:
      case Kw::kOn:
      case Kw::kProperty:
      case Kw::kPreserve:
      case Kw::kEach:
      case Kw::kIn:
        // These are reserved words that cannot start a statement here, and they are reported as a
        // syntax error.
        Fail(error::kSyntax);
      default:
        Fail(error::kExpectedStatement);
    }
  }

  // Nothing but the tokens after the name separates an assignment from a call, so the name is read
  // first with any parentheses taken as its argument list. If that turns out to be the wrong
  // reading, the parser goes back to the saved start.
  std::unique_ptr<Stmt> ParseAssignOrCall(const SourcePos& pos) {
    const Saved start = Save();
    SourcePos paren;
    auto target = ParseName(&paren);
    if (IsOp(Op::kEqual)) {
      Advance();
      auto statement = NewStatement(StmtKind::kAssign, pos);
      statement->target = std::move(target);
      // The first "=" assigns and later ones compare: "a = b = c" stores the result of "b = c" in
      // a.
      statement->value() = ParseExpression();
      return statement;
    }
    auto statement = NewStatement(StmtKind::kCall, pos);
    if (target->kind == ExprKind::kName && target->has_arguments) {
      // Name(...) alone is a call with at most one argument, itself in parentheses;
      // otherwise the parenthesis opened the first of the arguments that follow.
      if (AtStatementEnd()) {
        // "F(a, b)" as a statement of its own is refused, with the error placed at the
        // parenthesis; it needs Call, or no parentheses.
        if (target->arguments.size() > 1) FailAt(error::kParenthesesOnSubCall, paren);
        if (target->arguments.size() == 1) {
          // Wrapping the argument gives "F(a)" the same tree as the expression "(a)" would have as
          // first argument, so the parentheses are not lost.
          auto inner = std::make_unique<Expr>();
          inner->kind = ExprKind::kParen;
          inner->pos = target->arguments[0]->pos;
          inner->operand = std::move(target->arguments[0]);
          target->arguments[0] = std::move(inner);
        }
        statement->target = std::move(target);
        return statement;
      }
      // In "F (a), b" the comma shows that "(a)" was only the first argument. The first tree is
      // dropped, only the name is read again, and the loop below starts at the parenthesis.
      Restore(start);
      target = NewName();
    } else if (target->has_arguments && !AtStatementEnd()) {
      // A member's parentheses are its argument list: "a.b(1, 2)" is accepted as it stands, but
      // nothing may follow the list.
      Fail(error::kExpectedEndOfStatement);
    }
    if (!AtStatementEnd()) {
      for (;;) {
        target->arguments.push_back(ParseExpression());
        if (cur_.kind != Tok::kComma) break;
        Advance();
      }
    }
    // Set even when there are no arguments, so the bare statement "F" is marked as a call.
    target->has_arguments = true;
    statement->target = std::move(target);
    return statement;
  }

  void ParseVariables() {
    for (;;) {
      Declaration name = ExpectIdentifier();
      if (cur_.kind == Tok::kLeftParen) Fail(error::kSyntax);  // arrays
      // Must come before the name is stored, or the name would be found as its own duplicate. In
      // "Dim a, a" the second one fails.
      Declare(name);
      if (procedure_ != nullptr) {
        procedure_->variables.push_back(std::move(name));
      } else {
        block_->variables.push_back(std::move(name));
      }
      if (cur_.kind != Tok::kComma) return;
      Advance();
    }
  }

  void ParseConstants() {
    for (;;) {
      Declaration name = ExpectIdentifier();
      ExpectEqual();
      const SourcePos at = Pos();
      ExprPtr expression = ParseExpression();
      // The value is worked out now, not when the script runs. The names are copied, since Declare
      // still needs them on the next line.
      Constant constant{name.name, name.written, name.pos, LiteralValue(*expression, at)};
      Declare(name);
      if (procedure_ != nullptr) {
        procedure_->constants.push_back(std::move(constant));
      } else {
        block_->constants.push_back(std::move(constant));
      }
      if (cur_.kind != Tok::kComma) return;
      Advance();
    }
  }

  // A constant's value: a literal, perhaps signed or in parentheses.
  Value LiteralValue(const Expr& expression, const SourcePos& at) {
    // Works on the finished tree: "-(3)" is a kNegate over a kParen over the literal 3. A leading
    // plus leaves no node, so "+3" arrives as a plain literal, while "1 + 2" is a kChain and is
    // refused.
    switch (expression.kind) {
      case ExprKind::kLiteral:
        return expression.literal;
      case ExprKind::kParen:
        return LiteralValue(*expression.operand, at);
      case ExprKind::kNegate: {
        const Value operand = LiteralValue(*expression.operand, at);
        // A minus needs a number behind it, so "-True" is no constant.
        if (operand.type != Type::kInteger && operand.type != Type::kLong &&
            operand.type != Type::kDouble) {
          FailAt(error::kExpectedLiteral, at);
        }
        return Negate(operand);
      }
      default:
        FailAt(error::kExpectedLiteral, at);
    }
  }

  bool Taken(const std::vector<Declaration>& names, const std::u16string& name) const {
    return std::any_of(names.begin(), names.end(),
                       [&](const Declaration& d) { return d.name == name; });
  }
  bool Taken(const std::vector<Constant>& names, const std::u16string& name) const {
    return std::any_of(names.begin(), names.end(),
                       [&](const Constant& c) { return c.name == name; });
  }
  bool TakenByProcedure(const std::u16string& name) const {
    return std::any_of(block_->procedures.begin(), block_->procedures.end(),
                       [&](const auto& p) { return p->name == name; });
  }

  // A name declared twice in one scope is "Name redefined".
  void Declare(const Declaration& name) {
    // Names of built-in constants are closed in both scopes. Otherwise only the current scope is
    // searched, so a local variable may share its name with one of the script.
    bool taken = IsBuiltinConstant(name.name);
    if (procedure_ != nullptr) {
      // The procedure's own name counts as taken inside its body, as do its parameters.
      taken = taken || name.name == procedure_->name || Taken(procedure_->variables, name.name) ||
              Taken(procedure_->constants, name.name) ||
              std::any_of(procedure_->parameters.begin(), procedure_->parameters.end(),
                          [&](const Parameter& p) { return p.name == name.name; });
    } else {
      taken = taken || Taken(block_->variables, name.name) || Taken(block_->constants, name.name) ||
              TakenByProcedure(name.name);
    }
    if (taken) FailAt(error::kNameRedefined, name.pos, name.written);
  }

  void ParseProcedure() {
    auto procedure = std::make_unique<Procedure>();
    procedure->is_function = IsKw(Kw::kFunction);
    Advance();
    const Declaration name = ExpectIdentifier();
    // The same places that Declare searches at script level, so a procedure cannot share a name
    // with a script variable, a constant or another procedure, whichever comes first.
    if (IsBuiltinConstant(name.name) || Taken(block_->variables, name.name) ||
        Taken(block_->constants, name.name) || TakenByProcedure(name.name)) {
      FailAt(error::kNameRedefined, name.pos, name.written);
    }
    procedure->name = name.name;
    procedure->written = name.written;
    procedure->pos = name.pos;
    // A copy of the flag as it stands now; Option Explicit can only have come earlier.
    procedure->explicit_only = block_->explicit_only;
    if (cur_.kind == Tok::kLeftParen) {
      Advance();
      while (cur_.kind != Tok::kRightParen) {
        Parameter parameter;
        // With neither word, by_reference keeps the default of Parameter.
        if (IsKw(Kw::kByVal) || IsKw(Kw::kByRef)) {
          parameter.by_reference = IsKw(Kw::kByRef);
          Advance();
        }
        const Declaration written = ExpectIdentifier();
        if (cur_.kind == Tok::kLeftParen) Fail(error::kSyntax);  // arrays
        // Compares with the parameters read so far, so in "F(a, A)" the second one is reported.
        if (IsBuiltinConstant(written.name) ||
            std::any_of(procedure->parameters.begin(), procedure->parameters.end(),
                        [&](const Parameter& p) { return p.name == written.name; })) {
          FailAt(error::kNameRedefined, written.pos, written.written);
        }
        parameter.name = written.name;
        parameter.written = written.written;
        procedure->parameters.push_back(std::move(parameter));
        if (cur_.kind != Tok::kComma) break;
        Advance();
      }
      Expect(Tok::kRightParen, error::kExpectedCloseParen);
    }
    ExpectStatementEnd();
    // While this is set, Dim and Const store into the procedure and Exit Function or Exit Sub can
    // be checked. It is cleared right after the body, so that later declarations go to the script
    // again.
    procedure_ = procedure.get();
    {
      Nest nest(*this);
      procedure->body = ParseBlock();
    }
    procedure_ = nullptr;
    // The body may have stopped at another closing word, such as Loop; only End followed by the
    // matching word is accepted.
    ExpectKw(Kw::kEnd, error::kExpectedEnd);
    if (procedure->is_function) {
      ExpectKw(Kw::kFunction, error::kExpectedFunction);
    } else {
      ExpectKw(Kw::kSub, error::kExpectedSub);
    }
    // Added only when complete. Calls are not looked up while parsing, so a body may name itself
    // or a procedure that comes later.
    block_->procedures.push_back(std::move(procedure));
  }

  std::unique_ptr<Stmt> ParseIf(const SourcePos& pos) {
    Advance();
    // Covers the condition and all the branches, and makes declarations that need the top level
    // fail inside them.
    Nest nest(*this);
    auto statement = NewStatement(StmtKind::kIf, pos);
    Branch first;
    first.condition = ParseExpression();
    ExpectKw(Kw::kThen, error::kExpectedThen);
    // Only something on the same line makes a one-line If. A colon right after Then selects the
    // block form, so "If a Then : b = 1" needs an End If.
    if (!AtLineEnd() && cur_.kind != Tok::kColon) {
      first.body = ParseLine();
      statement->branches.push_back(std::move(first));
      // A nested one-line If returns first and so takes the nearest Else: in "If a Then If b Then
      // x Else y" the Else belongs to b.
      if (IsKw(Kw::kElse)) {
        Advance();
        statement->has_otherwise = true;
        statement->otherwise = ParseLine();
      }
      return statement;
    }
    first.body = ParseBlock();
    statement->branches.push_back(std::move(first));
    while (IsKw(Kw::kElseIf)) {
      Advance();
      Branch branch;
      branch.condition = ParseExpression();
      ExpectKw(Kw::kThen, error::kExpectedThen);
      branch.body = ParseBlock();
      statement->branches.push_back(std::move(branch));
    }
    if (IsKw(Kw::kElse)) {
      Advance();
      statement->has_otherwise = true;
      // "Else If b Then" is not ElseIf: the second If is a statement inside this block and needs
      // its own End If.
      statement->otherwise = ParseBlock();
    }
    ExpectKw(Kw::kEnd, error::kExpectedEnd);
    ExpectKw(Kw::kIf, error::kExpectedIf);
    return statement;
  }

  std::unique_ptr<Stmt> ParseSelect(const SourcePos& pos) {
    Advance();
    ExpectKw(Kw::kCase, error::kExpectedCase);
    Nest nest(*this);
    auto statement = NewStatement(StmtKind::kSelect, pos);
    statement->subject() = ParseExpression();
    // AtStatementEnd accepts Else, which has no meaning here and is therefore excluded by name.
    if (!AtStatementEnd() || IsKw(Kw::kElse)) Fail(error::kExpectedEndOfStatement);
    for (;;) {
      while (cur_.kind == Tok::kNewline || cur_.kind == Tok::kColon) Advance();
      if (IsKw(Kw::kEnd)) break;
      // Case Else must be the last one: once has_otherwise is set, anything but End is an error.
      if (cur_.kind == Tok::kEnd || statement->has_otherwise) Fail(error::kExpectedEnd);
      ExpectKw(Kw::kCase, error::kExpectedCase);
      if (IsKw(Kw::kElse)) {
        Advance();
        statement->has_otherwise = true;
        statement->otherwise = ParseBlock();
        // Goes back to the top of the loop, where only End can now follow.
        continue;
      }
      Branch branch;
      for (;;) {
        branch.values.push_back(ParseExpression());
        if (cur_.kind != Tok::kComma) break;
        Advance();
      }
      // Without this, ParseBlock would stop at the Else with an empty body and the error would
      // come later, as a missing Case. No separator is required, so the body may start on the line
      // of the values.
      if (IsKw(Kw::kElse)) Fail(error::kExpectedEndOfStatement);
      branch.body = ParseBlock();
      statement->branches.push_back(std::move(branch));
    }
    Advance();
    ExpectKw(Kw::kSelect, error::kExpectedSelect);
    return statement;
  }

  std::unique_ptr<Stmt> ParseFor(const SourcePos& pos) {
    Advance();
    if (IsKw(Kw::kEach)) Fail(error::kSyntax);
    if (cur_.kind != Tok::kIdentifier) Fail(error::kExpectedIdentifier);
    auto statement = NewStatement(StmtKind::kFor, pos);
    // NewName takes a plain name only; a loop variable with a dot or parentheses fails at the "="
    // that must come next.
    statement->target = NewName();
    ExpectEqual();
    statement->start() = ParseExpression();
    ExpectKw(Kw::kTo, error::kExpectedTo);
    statement->limit = ParseExpression();
    // Step is optional; without it the step of the statement is left as it was created.
    if (IsWord(u"step")) {
      Advance();
      statement->step = ParseExpression();
    }
    ExpectStatementEnd();
    if (IsKw(Kw::kElse)) Fail(error::kExpectedEndOfStatement);
    Nest nest(*this);
    // A count and not a flag, because loops nest: leaving an inner For must not make Exit For
    // invalid in the outer one.
    ++for_loops_;
    statement->body = ParseBlock();
    --for_loops_;
    // Nothing may follow on the statement: "Next i" fails when the caller asks for the end of the
    // statement.
    ExpectKw(Kw::kNext, error::kExpectedNext);
    return statement;
  }

  bool ParseLoopTest(bool before, Stmt* statement) {
    // Without While or Until nothing is consumed and the test of the statement stays as created;
    // the result tells ParseDo whether a test was found.
    if (!IsKw(Kw::kWhile) && !IsKw(Kw::kUntil)) return false;
    const bool until = IsKw(Kw::kUntil);
    Advance();
    statement->test = before ? (until ? LoopTest::kUntilBefore : LoopTest::kWhileBefore)
                             : (until ? LoopTest::kUntilAfter : LoopTest::kWhileAfter);
    statement->condition() = ParseExpression();
    return true;
  }

  std::unique_ptr<Stmt> ParseDo(const SourcePos& pos) {
    Advance();
    Nest nest(*this);
    auto statement = NewStatement(StmtKind::kDo, pos);
    const bool tested_before = ParseLoopTest(true, statement.get());
    ExpectStatementEnd();
    if (IsKw(Kw::kElse)) Fail(error::kExpectedEndOfStatement);
    ++do_loops_;
    statement->body = ParseBlock();
    --do_loops_;
    ExpectKw(Kw::kLoop, error::kExpectedLoop);
    // A loop takes one test at most, so "Do While a ... Loop Until b" is refused.
    if (tested_before && (IsKw(Kw::kWhile) || IsKw(Kw::kUntil))) {
      Fail(error::kExpectedEndOfStatement);
    }
    ParseLoopTest(false, statement.get());
    return statement;
  }

  std::unique_ptr<Stmt> ParseWhile(const SourcePos& pos) {
    Nest nest(*this);
    auto statement = NewStatement(StmtKind::kDo, pos);
    // cur_ is still on While, which ParseLoopTest consumes itself. The result is a kDo statement
    // tested before the body, told apart from a real Do by while_wend.
    ParseLoopTest(true, statement.get());
    statement->while_wend = true;
    ExpectStatementEnd();
    if (IsKw(Kw::kElse)) Fail(error::kExpectedEndOfStatement);
    // Exit Do inside While ... Wend leaves the enclosing Do, so the count stays.
    statement->body = ParseBlock();
    ExpectKw(Kw::kWend, error::kExpectedWend);
    return statement;
  }

  std::unique_ptr<Stmt> ParseExit(const SourcePos& pos) {
    Advance();
    auto statement = NewStatement(StmtKind::kExit, pos);
    bool valid = false;
    if (IsKw(Kw::kDo)) {
      statement->exit = ExitKind::kDo;
      // The loop need not be the innermost one: Exit Do is valid inside a For as long as some Do
      // encloses both.
      valid = do_loops_ > 0;
    } else if (IsKw(Kw::kFor)) {
      statement->exit = ExitKind::kFor;
      valid = for_loops_ > 0;
    } else if (IsKw(Kw::kFunction)) {
      statement->exit = ExitKind::kFunction;
      valid = procedure_ != nullptr && procedure_->is_function;
    } else if (IsKw(Kw::kSub)) {
      statement->exit = ExitKind::kSub;
      valid = procedure_ != nullptr && !procedure_->is_function;
    }
    // Comes before Advance, so the error points at the word after Exit. An unknown word ends here
    // too, as valid is still false.
    if (!valid) Fail(error::kInvalidExit);
    Advance();
    return statement;
  }

  // Expressions.

  ExprPtr NewName() {
    // The caller must have checked that cur_ is an identifier; position and spelling are read
    // before Advance replaces it.
    auto name = std::make_unique<Expr>();
    name->kind = ExprKind::kName;
    name->pos = Pos();
    name->written = cur_.text;
    name->name = FoldName(cur_.text);
    Advance();
    return name;
  }

  void ParseArguments(Expr* call) {
    Advance();
    Nest nest(*this);
    // Keeps "F()" apart from "F", since both have an empty list.
    call->has_arguments = true;
    if (cur_.kind != Tok::kRightParen) {
      for (;;) {
        call->arguments.push_back(ParseExpression());
        if (cur_.kind != Tok::kComma) break;
        Advance();
      }
    }
    Expect(Tok::kRightParen, error::kExpectedCloseParen);
  }

  // name[(arguments)][.member[(arguments)]]...; *paren is where the first list opens.
  ExprPtr ParseName(SourcePos* paren = nullptr) {
    ExprPtr expression = NewName();
    // Where no list follows, this is just the position of the next token, so it is of use only
    // when has_arguments is set.
    if (paren != nullptr) *paren = Pos();
    if (cur_.kind == Tok::kLeftParen) ParseArguments(expression.get());
    while (cur_.kind == Tok::kDot) {
      Advance();
      if (cur_.kind != Tok::kIdentifier) Fail(error::kExpectedIdentifier);
      ExprPtr member = NewName();
      member->kind = ExprKind::kMember;
      // Each member wraps what stands before it: "a.b.c" is member c of member b of name a.
      // Arguments go to the name directly before them, so "a(1).b" gives the 1 to a.
      member->operand = std::move(expression);
      if (cur_.kind == Tok::kLeftParen) ParseArguments(member.get());
      expression = std::move(member);
    }
    return expression;
  }

  ExprPtr ParseExpression() { return ParseLevel(kLevelImp); }

  std::optional<BinaryOp> OperatorAt(int level) const {
    // Reports the operator at cur_ if it belongs to this level and consumes nothing. The levels of
    // Not and the signs have no binary operators and are handled in ParseLevel.
    switch (level) {
      case kLevelImp:
        if (IsKw(Kw::kImp)) return BinaryOp::kImp;
        break;
      case kLevelEqv:
        if (IsKw(Kw::kEqv)) return BinaryOp::kEqv;
        break;
      case kLevelXor:
        if (IsKw(Kw::kXor)) return BinaryOp::kXor;
        break;
      case kLevelOr:
        if (IsKw(Kw::kOr)) return BinaryOp::kOr;
        break;
      case kLevelAnd:
        if (IsKw(Kw::kAnd)) return BinaryOp::kAnd;
        break;
      case kLevelCompare:
        if (IsKw(Kw::kIs)) return BinaryOp::kIs;
        if (cur_.kind != Tok::kOperator) break;
        switch (cur_.op) {
          case Op::kEqual:
            return BinaryOp::kEqual;
          case Op::kNotEqual:
            return BinaryOp::kNotEqual;
          case Op::kLess:
            return BinaryOp::kLess;
          case Op::kGreater:
            return BinaryOp::kGreater;
          case Op::kLessEqual:
            return BinaryOp::kLessEqual;
          case Op::kGreaterEqual:
            return BinaryOp::kGreaterEqual;
          default:
            break;
        }
        break;
      case kLevelConcat:
        if (IsOp(Op::kAmpersand)) return BinaryOp::kConcat;
        break;
      case kLevelAdd:
        if (IsOp(Op::kPlus)) return BinaryOp::kAdd;
        if (IsOp(Op::kMinus)) return BinaryOp::kSubtract;
        break;
      case kLevelMod:
        if (IsKw(Kw::kMod)) return BinaryOp::kMod;
        break;
      case kLevelIntDivide:
        if (IsOp(Op::kBackslash)) return BinaryOp::kIntDivide;
        break;
      case kLevelMultiply:
        if (IsOp(Op::kStar)) return BinaryOp::kMultiply;
        if (IsOp(Op::kSlash)) return BinaryOp::kDivide;
        break;
      case kLevelPower:
        if (IsOp(Op::kCaret)) return BinaryOp::kPower;
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  ExprPtr Prefix(ExprKind kind, int level) {
    auto expression = std::make_unique<Expr>();
    expression->kind = kind;
    expression->pos = Pos();
    Advance();
    Nest nest(*this);
    // Called with the operator's own level, so prefixes can be repeated, as in "Not Not a".
    expression->operand = ParseLevel(level);
    return expression;
  }

  ExprPtr ParseLevel(int level) {
    if (level == kLevelNot) {
      // Not takes a whole comparison: "Not a = b" means Not (a = b).
      if (IsKw(Kw::kNot)) return Prefix(ExprKind::kNot, kLevelNot);
      return ParseLevel(kLevelCompare);
    }
    if (level == kLevelSign) {
      // A sign binds more loosely than "^": "-2 ^ 2" is the negation of "2 ^ 2".
      if (IsOp(Op::kMinus)) return Prefix(ExprKind::kNegate, kLevelSign);
      // A plus leaves no node; the operand is returned as it is.
      if (IsOp(Op::kPlus)) {
        Advance();
        Nest nest(*this);
        return ParseLevel(kLevelSign);
      }
      return ParseLevel(kLevelPower);
    }
    const SourcePos pos = Pos();
    ExprPtr first = level == kLevelPower ? ParsePrimary() : ParseLevel(level + 1);
    std::optional<BinaryOp> op = OperatorAt(level);
    // A lone operand passes up unchanged through all the levels, so a simple literal stays a
    // kLiteral, which LiteralValue depends on.
    if (!op) return first;
    auto chain = std::make_unique<Expr>();
    chain->kind = ExprKind::kChain;
    chain->pos = pos;
    chain->operand = std::move(first);
    // Operators of one level are gathered in a flat list in source order: "a - b + c" is the
    // operand a with the links (- b) and (+ c). A long chain thus adds neither depth to the tree
    // nor a nesting level.
    while (op) {
      Advance();
      // The exponent may carry its own sign: 2 ^ -1.
      ExprPtr operand = level == kLevelPower ? ParseExponent() : ParseLevel(level + 1);
      chain->links.push_back({*op, std::move(operand)});
      op = OperatorAt(level);
    }
    return chain;
  }

  ExprPtr ParseExponent() {
    // Takes one signed operand and stops before a further "^", which the loop of ParseLevel adds
    // as the next link: "2 ^ -1 ^ 3" is 2 with the links (^ -1) and (^ 3).
    if (IsOp(Op::kMinus)) {
      auto expression = std::make_unique<Expr>();
      expression->kind = ExprKind::kNegate;
      expression->pos = Pos();
      Advance();
      Nest nest(*this);
      expression->operand = ParseExponent();
      return expression;
    }
    if (IsOp(Op::kPlus)) {
      Advance();
      Nest nest(*this);
      return ParseExponent();
    }
    return ParsePrimary();
  }

  // Takes the value by copy, because callers pass parts of cur_ and Advance overwrites it.
  ExprPtr Literal(Value value) {
    auto expression = std::make_unique<Expr>();
    expression->kind = ExprKind::kLiteral;
    expression->pos = Pos();
    expression->literal = std::move(value);
    Advance();
    return expression;
  }

  ExprPtr ParsePrimary() {
    switch (cur_.kind) {
      case Tok::kNumber:
        return Literal(cur_.number);
      case Tok::kString:
        return Literal(Value::Text(runtime_.MakeString(cur_.text)));
      case Tok::kIdentifier:
        return ParseName();
      case Tok::kLeftParen: {
        auto expression = std::make_unique<Expr>();
        // The parentheses keep a node of their own, so "(a)" can be told from "a" in the finished
        // tree.
        expression->kind = ExprKind::kParen;
        expression->pos = Pos();
        Advance();
        Nest nest(*this);
        expression->operand = ParseExpression();
        Expect(Tok::kRightParen, error::kExpectedCloseParen);
        return expression;
      }
      case Tok::kKeyword:
        switch (cur_.keyword) {
          case Kw::kTrue:
            return Literal(Value::Bool(true));
          case Kw::kFalse:
            return Literal(Value::Bool(false));
          case Kw::kEmpty:
            return Literal(Value());
          case Kw::kNull:
            return Literal(Value::Null());
          case Kw::kNothing:
            return Literal(Value::Nothing());
          case Kw::kNot:
            // Reached when Not follows a tighter operator, as in "1 + Not a = b". It still takes
            // the whole comparison, which reads as 1 + (Not (a = b)).
            return Prefix(ExprKind::kNot, kLevelNot);
          default:
            break;
        }
        break;
      default:
        break;
    }
    Fail(error::kExpectedExpression);
  }

  Lexer lexer_;
  Runtime& runtime_;
  // The token not yet consumed; lexer_ already stands behind it.
  Token cur_;
  ScriptBlock* block_ = nullptr;
  // Borrowed, and set only while the body of that procedure is being parsed; null means script
  // level.
  Procedure* procedure_ = nullptr;
  int nesting_ = 0;
  int for_loops_ = 0;
  int do_loops_ = 0;
  bool statements_seen_ = false;
};

}  // namespace

std::unique_ptr<ScriptBlock> ParseScript(std::u16string_view source, Runtime& runtime) {
  Parser parser(source, runtime);
  return parser.Run();
}

bool IsRefusedName(std::u16string_view folded) {
  // Compares whole names in lower case: "evaluate" passes although "eval" is listed, and a name
  // that has not been folded would not be found.
  return std::find(std::begin(kRefused), std::end(kRefused), folded) != std::end(kRefused);
}

}  // namespace plat::vbs
