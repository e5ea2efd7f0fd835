// The syntax tree of a parsed template.
//
// The parser (parse.h) turns one file into Trees: one per {{define}} or
// {{block}}, plus one for the file's own text outside its definitions. A
// Tree owns its nodes (unique_ptr all the way down). Every node knows the
// line and column where it starts, for error texts. Nodes are plain data:
// the parser builds them, the escaping pass (escape.h) rewrites them once
// per template on its first render, the executor (exec.h) only reads them.
//
// Positions: line is 1-based; col is the 0-based byte offset of the node's
// first byte within its line (as in "index.html:3:14").
//
// Thread-safety: none of its own. The Set (template.h) mutates trees only
// under its lock and only before they are first executed; executed trees are
// read-only and may be read by many threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/template/ids.h"
#include "lib/template/value.h"

namespace porch::tmpl {

enum class NodeType : std::uint8_t {
  kList,        // ListNode: a sequence of nodes
  kText,        // TextNode: template text
  kAction,      // ActionNode: {{pipeline}}, prints unless it declares/assigns
  kIf,          // BranchNode
  kWith,        // BranchNode
  kRange,       // BranchNode
  kTemplate,    // TemplateNode: {{template "name" pipeline}} (and a {{block}})
  kBreak,       // Node: {{break}}
  kContinue,    // Node: {{continue}}
  kPipe,        // PipeNode
  kCommand,     // CommandNode
  kField,       // FieldNode: .A.B
  kVariable,    // VariableNode: $x.A, or $
  kChain,       // ChainNode: (pipeline).A
  kDot,         // Node: .
  kNil,         // Node: nil
  kBool,        // BoolNode
  kNumber,      // NumberNode: ints, floats, character constants
  kString,      // StringNode
  kIdentifier,  // IdentifierNode: a function name
};

struct Pos {
  int line = 0;  // 1-based
  int col = 0;   // 0-based byte offset within the line
};

struct Node {
  Node(NodeType t, Pos p) : type(t), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A deep copy (escapers and positions included).
  virtual std::unique_ptr<Node> Copy() const;
  // Appends the node in template syntax, as it appears in error texts:
  // ".Title", "index . 1", "{{template \"a\" .}}", "{{if .}}...{{end}}".
  virtual void AppendString(std::string& out) const;
  std::string String() const;

  const NodeType type;
  Pos pos;
};

struct PipeNode;
struct Tree;

struct ListNode final : Node {
  explicit ListNode(Pos p) : Node(NodeType::kList, p) {}
  std::unique_ptr<Node> Copy() const override;
  std::unique_ptr<ListNode> CopyList() const;
  void AppendString(std::string& out) const override;

  std::vector<std::unique_ptr<Node>> nodes;
};

struct TextNode final : Node {
  TextNode(Pos p, std::string t) : Node(NodeType::kText, p), text(std::move(t)) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  // The bytes, trim markers already applied. The escaping pass may rewrite
  // them (it removes HTML comments); the executor copies them out verbatim.
  std::string text;
};

// {{pipeline}}. Prints the pipeline's value unless the pipeline declares or
// assigns variables.
struct ActionNode final : Node {
  ActionNode(Pos p, std::unique_ptr<PipeNode> pl);
  ~ActionNode() override;
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::unique_ptr<PipeNode> pipe;
  // Filled by the escaping pass: the escapers the printed value goes
  // through, in order. Empty: the executor appends the value's natural print
  // form itself (nil prints nothing). Non-empty: the executor calls
  // ApplyEscapers(escapers, value, out) (escape_api.h), which appends the
  // escaped text.
  std::vector<Escaper> escapers;
};

// {{if}}, {{with}} and {{range}}. "{{else if p}}" / "{{else with p}}" are
// stored as an elseList holding a single nested BranchNode of the same type.
// For kRange the pipe may declare one or two variables ($e or $i, $e) and the
// list may hold Break/Continue nodes (at any depth below, but not inside
// another template).
struct BranchNode final : Node {
  BranchNode(NodeType t, Pos p) : Node(t, p) {}
  ~BranchNode() override;
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> elseList;  // null when there is no {{else}}
};

// {{template "name"}} or {{template "name" pipeline}}; a {{block}} leaves one
// of these at its place.
struct TemplateNode final : Node {
  TemplateNode(Pos p, std::string n) : Node(NodeType::kTemplate, p), name(std::move(n)) {}
  ~TemplateNode() override;
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  // The invoked template's name. The escaping pass may point it at a copy
  // it made for another start context.
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // null: no data (the nil value)
  // Set by the Set after a successful preparation: the tree `name` refers
  // to. The escaping pass leaves it alone; Copy() resets it.
  const Tree* target = nullptr;
};

struct VariableNode;
struct CommandNode;

// A pipeline: optional declarations ($x := ...) or an assignment ($x = ...),
// then commands joined by "|".
struct PipeNode final : Node {
  explicit PipeNode(Pos p) : Node(NodeType::kPipe, p) {}
  ~PipeNode() override;
  std::unique_ptr<Node> Copy() const override;
  std::unique_ptr<PipeNode> CopyPipe() const;
  void AppendString(std::string& out) const override;

  bool isAssign = false;  // "=" rather than ":="
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

// One command: an operand, or a function identifier followed by arguments.
// Arguments are any of: FieldNode, VariableNode, ChainNode, PipeNode (a
// parenthesised pipeline), IdentifierNode, Node (kDot, kNil), BoolNode,
// NumberNode, StringNode.
struct CommandNode final : Node {
  explicit CommandNode(Pos p) : Node(NodeType::kCommand, p) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::vector<std::unique_ptr<Node>> args;
};

struct FieldNode final : Node {
  FieldNode(Pos p, std::vector<std::string> i) : Node(NodeType::kField, p), ident(std::move(i)) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::vector<std::string> ident;  // ".A.B" -> {"A", "B"}
};

struct VariableNode final : Node {
  VariableNode(Pos p, std::vector<std::string> i)
      : Node(NodeType::kVariable, p), ident(std::move(i)) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::vector<std::string> ident;  // "$x.A" -> {"$x", "A"}; "$" -> {"$"}
};

// A field chain on a parenthesised pipeline: (pipeline).A.B
struct ChainNode final : Node {
  ChainNode(Pos p, std::unique_ptr<Node> n) : Node(NodeType::kChain, p), node(std::move(n)) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::unique_ptr<Node> node;
  std::vector<std::string> field;
};

struct BoolNode final : Node {
  BoolNode(Pos p, bool v) : Node(NodeType::kBool, p), value(v) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  bool value;
};

// An integer, float or character constant ('a' is the int 97).
struct NumberNode final : Node {
  NumberNode(Pos p, std::string t, Value v)
      : Node(NodeType::kNumber, p), text(std::move(t)), value(v) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::string text;  // as written
  Value value;       // Kind::kInt or Kind::kFloat
};

struct StringNode final : Node {
  StringNode(Pos p, std::string q, std::string t)
      : Node(NodeType::kString, p), quoted(std::move(q)), text(std::move(t)) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::string quoted;  // as written, quotes included
  std::string text;    // the value, escapes resolved
};

// A function name. The parser rejects names that are not functions.
struct IdentifierNode final : Node {
  IdentifierNode(Pos p, std::string n, FuncId f)
      : Node(NodeType::kIdentifier, p), name(std::move(n)), func(f) {}
  std::unique_ptr<Node> Copy() const override;
  void AppendString(std::string& out) const override;

  std::string name;
  FuncId func;  // its entry in the function table (funcs.h)
};

// One named template.
struct Tree {
  // A deep copy named `newName`, with the same file and errorName, marked
  // internal, with fresh escape/set state and unresolved template targets.
  std::unique_ptr<Tree> Copy(std::string newName) const;

  // True when the body holds nothing but white space (comments are not in
  // the tree): such a body never replaces a template of the same name.
  bool IsEmpty() const;

  std::string name;       // the key in the set
  std::string errorName;  // the name error texts quote (copies keep the original's)
  std::string file;       // base name of the file it came from, e.g. "layout.html"
  std::unique_ptr<ListNode> root;
  // A copy made by the escaping pass; rendering it by name is "undefined".
  bool internal = false;

  // Free for the escaping pass to keep what it learnt about this tree
  // between preparations (e.g. whether its actions carry escapers already
  // and the context its text ends in). Nothing else reads or writes it.
  struct EscapeState {
    bool done = false;
    std::uint64_t data = 0;
  } escape;

  // Owned by the Set: whether this tree was prepared as a rendered template
  // and the outcome kept; whether its template targets are resolved.
  bool prepared = false;
  Error prepareError;
  bool linked = false;
  // The size of the last output rendered from this tree, to reserve the
  // caller's buffer once instead of growing it step by step. Racy by
  // design: any recent value will do.
  mutable std::atomic<std::size_t> outputHint{0};
};

// All templates of a set by name: the templates of the files and the copies
// the escaping pass adds. Trees never move (unique_ptr), so node pointers
// stay valid while the map grows.
using TreeMap = std::map<std::string, std::unique_ptr<Tree>, std::less<>>;

}  // namespace porch::tmpl
