/*
 * Copies syntax-tree nodes and prints them back in template syntax. Both jobs walk down the tree
 * through virtual calls: a node that holds others passes the call on to its children, and a leaf
 * handles its own data. CopyList and CopyPipe do the copying where a caller needs the concrete
 * type, and Copy on those nodes forwards to them. Printing appends to one string handed down the
 * whole walk, which String creates for its caller. Tree::Copy starts the node copy at the root.
 */
#include "lib/template/ast.h"

namespace porch::tmpl {
namespace {

// Copy returns a Node pointer, so ownership is released and wrapped again as T. The cast holds
// only while T's Copy override really builds a T.
template <class T>
std::unique_ptr<T> CopyAs(const T* n) {
  if (n == nullptr) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(n->Copy().release()));
}

void AppendIdent(std::string& out, const std::vector<std::string>& ident) {
  for (const std::string& s : ident) {
    out += '.';
    out += s;
  }
}

}  // namespace

// Serves the kinds that carry no data beyond type and position: break, continue, dot and nil. A
// derived node with fields must override it, or its copy would lose them.
std::unique_ptr<Node> Node::Copy() const { return std::make_unique<Node>(type, pos); }

void Node::AppendString(std::string& out) const {
  switch (type) {
    case NodeType::kBreak:
      out += "{{break}}";
      break;
    case NodeType::kContinue:
      out += "{{continue}}";
      break;
    case NodeType::kDot:
      out += '.';
      break;
    case NodeType::kNil:
      out += "nil";
      break;
    default:
      break;
  }
}

std::string Node::String() const {
  std::string out;
  AppendString(out);
  return out;
}

std::unique_ptr<Node> ListNode::Copy() const { return CopyList(); }

std::unique_ptr<ListNode> ListNode::CopyList() const {
  auto l = std::make_unique<ListNode>(pos);
  l->nodes.reserve(nodes.size());
  for (const auto& n : nodes) l->nodes.push_back(n->Copy());
  return l;
}

void ListNode::AppendString(std::string& out) const {
  for (const auto& n : nodes) n->AppendString(out);
}

std::unique_ptr<Node> TextNode::Copy() const { return std::make_unique<TextNode>(pos, text); }

void TextNode::AppendString(std::string& out) const { out += text; }

ActionNode::ActionNode(Pos p, std::unique_ptr<PipeNode> pl)
    : Node(NodeType::kAction, p), pipe(std::move(pl)) {}
ActionNode::~ActionNode() = default;

std::unique_ptr<Node> ActionNode::Copy() const {
  auto a = std::make_unique<ActionNode>(pos, pipe->CopyPipe());
  // The constructor takes only the position and the pipe, so the escapers have to be carried over
  // here.
  a->escapers = escapers;
  return a;
}

void ActionNode::AppendString(std::string& out) const {
  out += "{{";
  pipe->AppendString(out);
  out += "}}";
}

BranchNode::~BranchNode() = default;

std::unique_ptr<Node> BranchNode::Copy() const {
  // Passing type on lets one body copy if, with and range alike. The pipe and list must be set;
  // only elseList may be null.
  auto b = std::make_unique<BranchNode>(type, pos);
  b->pipe = pipe->CopyPipe();
  b->list = list->CopyList();
  if (elseList) b->elseList = elseList->CopyList();
  return b;
}

void BranchNode::AppendString(std::string& out) const {
  out += type == NodeType::kIf ? "{{if " : type == NodeType::kWith ? "{{with " : "{{range ";
  pipe->AppendString(out);
  out += "}}";
  list->AppendString(out);
  if (elseList) {
    // An else-if prints in its nested form: "{{if .A}}x{{else if .B}}y{{end}}" comes out as "{{if
    // .A}}x{{else}}{{if .B}}y{{end}}{{end}}".
    out += "{{else}}";
    elseList->AppendString(out);
  }
  out += "{{end}}";
}

TemplateNode::~TemplateNode() = default;

std::unique_ptr<Node> TemplateNode::Copy() const {
  auto t = std::make_unique<TemplateNode>(pos, name);
  if (pipe) t->pipe = pipe->CopyPipe();
  return t;
}

void TemplateNode::AppendString(std::string& out) const {
  out += "{{template \"";
  out += name;
  out += '"';
  if (pipe) {
    out += ' ';
    pipe->AppendString(out);
  }
  out += "}}";
}

PipeNode::~PipeNode() = default;

std::unique_ptr<Node> PipeNode::Copy() const { return CopyPipe(); }

std::unique_ptr<PipeNode> PipeNode::CopyPipe() const {
  auto p = std::make_unique<PipeNode>(pos);
  p->isAssign = isAssign;
  for (const auto& v : decl) p->decl.push_back(CopyAs(v.get()));
  for (const auto& c : cmds) p->cmds.push_back(CopyAs(c.get()));
  return p;
}

void PipeNode::AppendString(std::string& out) const {
  for (size_t i = 0; i < decl.size(); ++i) {
    if (i > 0) out += ", ";
    decl[i]->AppendString(out);
  }
  // Declarations {$i, $e} with isAssign false and the single command .Items print as "$i, $e :=
  // .Items".
  if (!decl.empty()) out += isAssign ? " = " : " := ";
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->AppendString(out);
  }
}

std::unique_ptr<Node> CommandNode::Copy() const {
  auto c = std::make_unique<CommandNode>(pos);
  c->args.reserve(args.size());
  for (const auto& a : args) c->args.push_back(a->Copy());
  return c;
}

void CommandNode::AppendString(std::string& out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    // A PipeNode prints no parentheses of its own, so the command adds them around a pipeline
    // argument. Without them "index (f .A) 1" would read as "index f .A 1", with different
    // arguments.
    if (args[i]->type == NodeType::kPipe) {
      out += '(';
      args[i]->AppendString(out);
      out += ')';
    } else {
      args[i]->AppendString(out);
    }
  }
}

std::unique_ptr<Node> FieldNode::Copy() const { return std::make_unique<FieldNode>(pos, ident); }

void FieldNode::AppendString(std::string& out) const { AppendIdent(out, ident); }

std::unique_ptr<Node> VariableNode::Copy() const {
  return std::make_unique<VariableNode>(pos, ident);
}

void VariableNode::AppendString(std::string& out) const {
  // The first element already holds the "$", so it takes no dot before it; ident must have at
  // least one element.
  out += ident[0];
  for (size_t i = 1; i < ident.size(); ++i) {
    out += '.';
    out += ident[i];
  }
}

std::unique_ptr<Node> ChainNode::Copy() const {
  auto c = std::make_unique<ChainNode>(pos, node->Copy());
  c->field = field;
  return c;
}

void ChainNode::AppendString(std::string& out) const {
  // The parentheses keep the field chain on the whole pipeline: "(f .X).A" would otherwise print
  // as "f .X.A".
  if (node->type == NodeType::kPipe) {
    out += '(';
    node->AppendString(out);
    out += ')';
  } else {
    node->AppendString(out);
  }
  AppendIdent(out, field);
}

std::unique_ptr<Node> BoolNode::Copy() const { return std::make_unique<BoolNode>(pos, value); }

void BoolNode::AppendString(std::string& out) const { out += value ? "true" : "false"; }

std::unique_ptr<Node> NumberNode::Copy() const {
  return std::make_unique<NumberNode>(pos, text, value);
}

// Prints the source spelling rather than the value, so the constant 'a' does not turn into 97.
void NumberNode::AppendString(std::string& out) const { out += text; }

std::unique_ptr<Node> StringNode::Copy() const {
  return std::make_unique<StringNode>(pos, quoted, text);
}

void StringNode::AppendString(std::string& out) const { out += quoted; }

std::unique_ptr<Node> IdentifierNode::Copy() const {
  return std::make_unique<IdentifierNode>(pos, name, func);
}

void IdentifierNode::AppendString(std::string& out) const { out += name; }

std::unique_ptr<Tree> Tree::Copy(std::string newName) const {
  auto t = std::make_unique<Tree>();
  t->name = std::move(newName);
  // Taken from errorName rather than name, so a copy of a copy still quotes the first tree's name
  // in errors.
  t->errorName = errorName;
  t->file = file;
  t->root = root->CopyList();
  t->internal = true;
  return t;
}

bool Tree::IsEmpty() const {
  for (const auto& n : root->nodes) {
    // This test must come before the cast below, which is valid only for text nodes. Any other
    // node makes the tree non-empty, even one that would print nothing, while a root with no nodes
    // counts as empty.
    if (n->type != NodeType::kText) return false;
    for (char c : static_cast<const TextNode&>(*n).text) {
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
  }
  return true;
}

}  // namespace porch::tmpl
