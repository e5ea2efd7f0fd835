/*
 * Runs a parsed template by recursive descent over its nodes. ExecuteTree takes a Scratch from the
 * thread's pool and hands the root list to an Executor; the Walk functions append output and
 * return a Flow, while the Eval functions compute a Value and return false on failure. They share
 * a variable stack, an argument stack and an arena; control structures, template invocations and
 * function calls note the height of the stack they use and cut it back when done. A failure at any
 * depth unwinds the whole walk, so failing paths may leave counters and stacks as they are.
 */
#include "lib/template/exec.h"

#include <span>
#include <string_view>
#include <vector>

#include "lib/template/arena.h"
#include "lib/template/escape_api.h"
#include "lib/template/funcs.h"

namespace porch::tmpl {
namespace {

// The name is a view of an identifier in the tree or of the literal "$", so an entry must not
// outlive the trees being executed.
struct Var {
  std::string_view name;
  Value value;
};

// Scratch stacks kept per thread between executions.
struct Scratch {
  // Innermost variable last, with the variables of a calling template below those of the one it
  // invoked.
  std::vector<Var> vars;
  // Arguments of the calls in progress; a nested call keeps its own above those of the call it is
  // an argument of.
  std::vector<Value> args;
  // Grows for the whole execution and is reset only at its end, so a computed string stays valid
  // while any variable may still hold it.
  StringArena arena;
};

// A pool rather than a single Scratch: a running execution has taken its entry out, so another one
// started on the same thread gets a different entry and cannot disturb its stacks.
thread_local std::vector<Scratch> tScratchPool;

// kBreak and kContinue travel up through lists and branches until a range loop consumes them;
// kFail passes through everything.
enum class Flow { kNormal, kBreak, kContinue, kFail };

// One execution of a tree: walks the nodes, evaluates pipelines and appends
// the output, counting steps and nesting against the limits of exec.h. The
// first failure is kept as the error and ends the walk.
class Executor {
 public:
  Executor(const Tree& tree, std::string& out, Scratch& scratch)
      : tree_(&tree),
        out_(out),
        vars_(scratch.vars),
        args_(scratch.args),
        arena_(scratch.arena),
        outStart_(out.size()) {}

  Flow WalkList(const ListNode& list, const Value& dot);
  Error TakeError() { return std::move(err_); }
  void PushVar(std::string_view name, const Value& v) { vars_.push_back(Var{name, v}); }

 private:
  Flow Walk(const Node& node, const Value& dot);
  Flow WalkBranch(const BranchNode& b, const Value& dot);
  Flow WalkRange(const BranchNode& b, const Value& dot);
  Flow WalkTemplate(const TemplateNode& t, const Value& dot);
  bool EvalPipeline(const PipeNode& pipe, const Value& dot, Value* result, bool declare);
  bool EvalCommand(const CommandNode& cmd, const Value& dot, const Value* final, Value* result);
  bool EvalArg(const Node& node, const Value& dot, Value* result);
  bool Call(const Node& at, const IdentifierNode& fn,
            std::span<const std::unique_ptr<Node>> argNodes, const Value& dot, const Value* final,
            Value* result);
  const Value* LookupVar(std::string_view name);
  bool FieldError(const Node& at, std::string_view field, const Value& receiver);
  bool Fail(const Node& at, std::string_view reason);
  bool Enter(const Node& at);
  void Leave() { --nesting_; }
  bool Step(const Node& at);

  // The tree that errors are reported against; WalkTemplate switches it for the length of an
  // invocation.
  const Tree* tree_;
  std::string& out_;
  std::vector<Var>& vars_;
  std::vector<Value>& args_;
  StringArena& arena_;
  size_t varBase_ = 0;  // first variable of the running template
  // Length of the caller's buffer at the start, so that text already in it does not count towards
  // kMaxOutput.
  size_t outStart_;
  int nesting_ = 0;
  int templateDepth_ = 0;
  // Never goes down, unlike the two depth counters, so it bounds total work and not nesting.
  long steps_ = 0;
  Error err_;
};

// Returns false in every case so that callers can write "return Fail(...)". An error already
// recorded is kept, since the first one is closest to the cause.
bool Executor::Fail(const Node& at, std::string_view reason) {
  if (!err_.ok()) return false;
  std::string text = "template: ";
  text += tree_->file;
  text += ':';
  text += std::to_string(at.pos.line);
  text += ':';
  text += std::to_string(at.pos.col);
  text += ": executing \"";
  text += tree_->errorName;
  text += "\" at <";
  at.AppendString(text);
  text += ">: ";
  text += reason;
  err_ = Error::Plain(std::move(text));
  return false;
}

// A successful Enter must be paired with Leave. After a failed one the count stays raised, which
// does no harm because the execution is ending.
bool Executor::Enter(const Node& at) {
  if (++nesting_ > kMaxExecNesting) {
    return Fail(at, "exceeded maximum nesting depth (" + std::to_string(kMaxExecNesting) + ")");
  }
  return true;
}

// Called once per template invocation and range iteration. Nested loops add up: 1000 outer rounds
// of 1000 inner ones need 1,001,000 steps and so exceed the limit of 1,000,000.
bool Executor::Step(const Node& at) {
  if (++steps_ > kMaxExecSteps) {
    return Fail(at, "exceeded maximum execution steps (" + std::to_string(kMaxExecSteps) + ")");
  }
  // A loop body made only of text never reaches the size check in Walk, so the output is measured
  // here too.
  if (out_.size() - outStart_ > kMaxOutput) {
    return Fail(at, "exceeded maximum output size (" + std::to_string(kMaxOutput) + " bytes)");
  }
  return true;
}

// Every field access ends here, as no kind of value offers fields to the executor. Callers pass
// the first name of the path, so .A.B complains about A.
bool Executor::FieldError(const Node& at, std::string_view field, const Value& receiver) {
  std::string reason = "can't evaluate field ";
  reason += field;
  reason += " in type ";
  reason += receiver.TypeName();
  return Fail(at, reason);
}

// Searches from the top so that an inner declaration hides an outer one, and stops at varBase_ so
// that a template cannot see its caller's variables. The pointer goes stale at the next PushVar,
// which may move the stack.
const Value* Executor::LookupVar(std::string_view name) {
  for (size_t i = vars_.size(); i > varBase_; --i) {
    if (vars_[i - 1].name == name) return &vars_[i - 1].value;
  }
  return nullptr;
}

Flow Executor::WalkList(const ListNode& list, const Value& dot) {
  for (const auto& n : list.nodes) {
    Flow f = Walk(*n, dot);
    if (f != Flow::kNormal) return f;
  }
  return Flow::kNormal;
}

Flow Executor::Walk(const Node& node, const Value& dot) {
  switch (node.type) {
    case NodeType::kText:
      out_ += static_cast<const TextNode&>(node).text;
      return Flow::kNormal;
    case NodeType::kAction: {
      const auto& a = static_cast<const ActionNode&>(node);
      Value v;
      if (!EvalPipeline(*a.pipe, dot, &v, true)) return Flow::kFail;
      // An action that declares or assigns a variable prints nothing.
      if (a.pipe->decl.empty()) {
        if (!a.escapers.empty()) {
          ApplyEscapers(a.escapers, v, out_);
        } else if (!v.IsNil()) {
          v.AppendTo(out_);
        }
        // Measured after appending, so the output may pass the limit by one value before the walk
        // stops.
        if (out_.size() - outStart_ > kMaxOutput) {
          Fail(node, "exceeded maximum output size (" + std::to_string(kMaxOutput) + " bytes)");
          return Flow::kFail;
        }
      }
      return Flow::kNormal;
    }
    case NodeType::kIf:
    case NodeType::kWith:
      return WalkBranch(static_cast<const BranchNode&>(node), dot);
    case NodeType::kRange:
      return WalkRange(static_cast<const BranchNode&>(node), dot);
    case NodeType::kTemplate:
      return WalkTemplate(static_cast<const TemplateNode&>(node), dot);
    case NodeType::kBreak:
      return Flow::kBreak;
    case NodeType::kContinue:
      return Flow::kContinue;
    case NodeType::kList:
      return WalkList(static_cast<const ListNode&>(node), dot);
    default:
      Fail(node, "unexpected node");
      return Flow::kFail;
  }
}

Flow Executor::WalkBranch(const BranchNode& b, const Value& dot) {
  if (!Enter(b)) return Flow::kFail;
  // Taken before the pipeline runs, so a variable declared in it is visible in both branches and
  // is dropped after them.
  size_t mark = vars_.size();
  Value v;
  Flow f = Flow::kNormal;
  if (!EvalPipeline(*b.pipe, dot, &v, true)) {
    f = Flow::kFail;
  } else if (v.Truth()) {
    // Only "with" moves dot, and only for the main branch; the else branch keeps the outer dot.
    f = WalkList(*b.list, b.type == NodeType::kWith ? v : dot);
  } else if (b.elseList) {
    f = WalkList(*b.elseList, dot);
  }
  vars_.resize(mark);
  Leave();
  return f;
}

Flow Executor::WalkRange(const BranchNode& b, const Value& dot) {
  if (!Enter(b)) return Flow::kFail;
  size_t mark = vars_.size();
  Value v;
  Flow f = Flow::kNormal;
  // The declared variable starts as the pipeline's value (which the else
  // branch sees) and then holds each element in turn.
  if (!EvalPipeline(*b.pipe, dot, &v, true)) {
    f = Flow::kFail;
  } else if (v.kind() != Kind::kInt) {
    std::string reason = "range can't iterate over ";
    v.AppendTo(reason);
    Fail(*b.pipe, reason);
    f = Flow::kFail;
  } else if (b.pipe->decl.size() > 1) {
    Fail(*b.pipe, "can't use two variables ranging over an integer");
    f = Flow::kFail;
  } else if (v.AsInt() <= 0) {
    // The loop body never ran, so a break or continue in the else branch belongs to an enclosing
    // range and is passed up through f.
    if (b.elseList) f = WalkList(*b.elseList, dot);
  } else {
    std::int64_t n = v.AsInt();
    // Lies above the loop variable, if one was declared, so cutting back to it after each round
    // removes the body's variables and keeps that one.
    size_t bodyMark = vars_.size();
    for (std::int64_t i = 0; i < n; ++i) {
      if (!Step(b)) {
        f = Flow::kFail;
        break;
      }
      Value elem = Value::Int(i);
      // With {{range $x := 3}} the pipeline pushed $x at index mark, and it becomes 0, 1 and 2 in
      // turn. An index is used because the body may make the stack move. Assignments to $x in the
      // body do not affect the count, which is kept in i.
      if (bodyMark > mark) {
        vars_[mark].value = elem;
      } else if (b.pipe->isAssign && !b.pipe->decl.empty()) {  // {{range $x = n}}
        *const_cast<Value*>(LookupVar(b.pipe->decl[0]->ident[0])) = elem;
      }
      // Passes the local elem as dot and not the copy in vars_, whose address can change while the
      // body runs.
      Flow g = WalkList(*b.list, elem);
      vars_.resize(bodyMark);
      if (g == Flow::kBreak) break;
      if (g == Flow::kFail) {
        f = g;
        break;
      }
    }
  }
  vars_.resize(mark);
  Leave();
  return f;
}

// Evaluates the argument in the caller's context, then switches tree and variable base to the
// target. Each invocation counts against both the template depth and the general nesting.
Flow Executor::WalkTemplate(const TemplateNode& t, const Value& dot) {
  if (++templateDepth_ > kMaxTemplateDepth) {
    Fail(t, "exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
    return Flow::kFail;
  }
  if (!Enter(t) || !Step(t)) return Flow::kFail;
  Value data;
  // Must run before tree_ and varBase_ change, so that the caller's variables resolve and an error
  // names the caller. Without a pipeline the target gets nil as its data.
  if (t.pipe && !EvalPipeline(*t.pipe, dot, &data, true)) return Flow::kFail;
  if (t.target == nullptr) {
    Fail(t, "no such template \"" + t.name + "\"");
    return Flow::kFail;
  }
  const Tree* savedTree = tree_;
  size_t savedBase = varBase_;
  tree_ = t.target;
  // Hides the caller's variables; the "$" pushed next becomes the target's first one.
  varBase_ = vars_.size();
  PushVar("$", data);
  Flow f = WalkList(*t.target->root, data);
  vars_.resize(varBase_);
  varBase_ = savedBase;
  tree_ = savedTree;
  --templateDepth_;
  Leave();
  // A break or continue does not cross an invocation, so it cannot end a loop in the caller.
  return f == Flow::kFail ? f : Flow::kNormal;
}

// Feeds each command's value to the next as its final argument: in "a | f b", f receives b and
// then a. Variables are bound after all commands have run, so {{$x := $x}} still reads the earlier
// $x.
bool Executor::EvalPipeline(const PipeNode& pipe, const Value& dot, Value* result, bool declare) {
  Value v;
  for (size_t i = 0; i < pipe.cmds.size(); ++i) {
    // Separate from v, because the command reads v through its final argument while writing its
    // result.
    Value next;
    if (!EvalCommand(*pipe.cmds[i], dot, i > 0 ? &v : nullptr, &next)) return false;
    v = std::move(next);
  }
  if (declare) {
    for (const auto& d : pipe.decl) {
      const std::string& name = d->ident[0];
      if (pipe.isAssign) {
        // Assignment needs an existing variable and changes it in place, so the new value survives
        // the block that made the assignment.
        Value* slot = const_cast<Value*>(LookupVar(name));
        if (slot == nullptr) return Fail(*d, "undefined variable: " + name);
        *slot = v;
      } else {
        PushVar(name, v);
      }
    }
  }
  *result = std::move(v);
  return true;
}

bool Executor::EvalCommand(const CommandNode& cmd, const Value& dot, const Value* final,
                           Value* result) {
  const Node& head = *cmd.args[0];
  if (head.type == NodeType::kIdentifier) {
    return Call(cmd, static_cast<const IdentifierNode&>(head),
                std::span<const std::unique_ptr<Node>>(cmd.args).subspan(1), dot, final, result);
  }
  // Anything but a function must stand alone: it takes neither written arguments nor a piped
  // value.
  if (final != nullptr || cmd.args.size() > 1) {
    return Fail(cmd, "can't give argument to non-function " + head.String());
  }
  return EvalArg(head, dot, result);
}

bool Executor::EvalArg(const Node& node, const Value& dot, Value* result) {
  switch (node.type) {
    case NodeType::kDot:
      *result = dot;
      return true;
    case NodeType::kNil:
      *result = Value();
      return true;
    case NodeType::kBool:
      *result = Value::Bool(static_cast<const BoolNode&>(node).value);
      return true;
    case NodeType::kNumber:
      *result = static_cast<const NumberNode&>(node).value;
      return true;
    case NodeType::kString:
      *result = Value::Borrowed(static_cast<const StringNode&>(node).text);
      return true;
    case NodeType::kField:
      return FieldError(node, static_cast<const FieldNode&>(node).ident[0], dot);
    case NodeType::kVariable: {
      const auto& v = static_cast<const VariableNode&>(node);
      const Value* value = LookupVar(v.ident[0]);
      if (value == nullptr) return Fail(node, "undefined variable: " + v.ident[0]);
      if (v.ident.size() > 1) return FieldError(node, v.ident[1], *value);
      *result = *value;
      return true;
    }
    case NodeType::kChain: {
      const auto& c = static_cast<const ChainNode&>(node);
      Value receiver;
      // The receiver is evaluated first, so its own error is reported before the one about the
      // field.
      if (!EvalArg(*c.node, dot, &receiver)) return false;
      return FieldError(node, c.field[0], receiver);
    }
    case NodeType::kPipe: {
      if (!Enter(node)) return false;
      bool ok = EvalPipeline(static_cast<const PipeNode&>(node), dot, result, true);
      Leave();
      return ok;
    }
    case NodeType::kIdentifier:
      return Call(node, static_cast<const IdentifierNode&>(node), {}, dot, nullptr, result);
    default:
      return Fail(node, "can't evaluate this operand");
  }
}

bool Executor::Call(const Node& at, const IdentifierNode& fn,
                    std::span<const std::unique_ptr<Node>> argNodes, const Value& dot,
                    const Value* final, Value* result) {
  const FuncInfo& info = FuncAt(fn.func);
  // A piped value counts as one more argument.
  int n = static_cast<int>(argNodes.size()) + (final != nullptr);
  if (n < info.minArgs || (info.maxArgs >= 0 && n > info.maxArgs)) {
    std::string reason = "wrong number of args for ";
    reason += info.name;
    reason += info.maxArgs < 0 ? ": want at least " : ": want ";
    reason += std::to_string(info.minArgs);
    reason += " got ";
    reason += std::to_string(n);
    return Fail(at, reason);
  }
  // The loop ends at the first argument whose truth differs from isAnd: "and 1 0 2" yields 0 and
  // never evaluates 2, while "or 0 5" yields 5. If none decides, the result is the piped value, or
  // else the last argument.
  if (info.impl == nullptr) {  // and, or: stop at the deciding argument
    bool isAnd = info.id == FuncId::kAnd;
    Value v;
    for (const auto& a : argNodes) {
      if (!EvalArg(*a, dot, &v)) return false;
      if (v.Truth() != isAnd) {
        *result = std::move(v);
        return true;
      }
    }
    *result = final != nullptr ? *final : std::move(v);
    return true;
  }
  // Nested calls push above this index and cut back to their own base, so this call's arguments
  // end up side by side and can be passed as one span.
  size_t base = args_.size();
  for (const auto& a : argNodes) {
    Value v;
    if (!EvalArg(*a, dot, &v)) {
      args_.resize(base);
      return false;
    }
    args_.push_back(std::move(v));
  }
  if (final != nullptr) args_.push_back(*final);
  size_t inputBytes = 0;
  // Checked before the call, so that no function starts work on oversized input.
  for (size_t k = base; k < args_.size(); ++k) inputBytes += args_[k].AsString().size();
  if (inputBytes > kMaxString) {
    args_.resize(base);
    return Fail(at, "error calling " + std::string(info.name) +
                        ": arguments exceed the maximum string size (" +
                        std::to_string(kMaxString) + " bytes)");
  }
  std::string why;
  bool ok = info.impl(std::span<const Value>(args_.data() + base, args_.size() - base), arena_,
                      result, &why);
  args_.resize(base);
  if (!ok) return Fail(at, "error calling " + std::string(info.name) + ": " + why);
  // The arena is not emptied between calls, so this limits the computed strings of the whole
  // execution, not of one call.
  if (arena_.size() > kMaxOutput) {
    return Fail(at, "exceeded maximum output size (" + std::to_string(kMaxOutput) + " bytes)");
  }
  return true;
}

}  // namespace

Error ExecuteTree(const Tree& tree, const Value& data, std::string& out) {
  Scratch scratch;
  if (!tScratchPool.empty()) {
    scratch = std::move(tScratchPool.back());
    tScratchPool.pop_back();
  }
  Error err;
  {
    Executor executor(tree, out, scratch);
    executor.PushVar("$", data);
    // A break or continue that reaches the top just ends the output and is not an error.
    if (executor.WalkList(*tree.root, data) == Flow::kFail) err = executor.TakeError();
  }
  scratch.vars.clear();
  scratch.args.clear();
  // Clearing keeps the capacity, so one unusually large execution would otherwise hold its memory
  // for the life of the thread.
  if (scratch.vars.capacity() > 4096) std::vector<Var>().swap(scratch.vars);
  if (scratch.args.capacity() > 4096) std::vector<Value>().swap(scratch.args);
  scratch.arena.Reset();  // after the values that refer to it are gone
  tScratchPool.push_back(std::move(scratch));
  return err;
}

}  // namespace porch::tmpl
