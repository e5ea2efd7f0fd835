/*
 * Turns template text into Trees by recursive descent, checking names, literals and nesting on the
 * way. Parse walks the top level; Action handles what follows a left delimiter and hands over to
 * Control, BlockControl, TemplateControl or Pipeline, while ItemList collects the nodes of a body
 * and calls Action again. Pipeline is made of Commands, a Command of Operands, and Term builds the
 * leaves, returning to Pipeline for parentheses. They share one token stream with push-back, the
 * visible variables, two depth counters and a sticky failure that ends the parse. Finished trees
 * stay in the parser until the whole text is accepted.
 */
#include "lib/template/parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "lib/template/funcs.h"
#include "lib/template/lex.h"
#include "lib/template/literal.h"

namespace porch::tmpl {
namespace {

// How an item list ended.
enum class End { kEnd, kElse };

// Tells the caller of ItemList or Action which keyword closed the list. If chained is set, the if
// or with keyword is still unread and the caller has to take it; otherwise the right delimiter has
// been consumed too.
struct ListEnd {
  End end = End::kEnd;
  Tok chained = Tok::kEOF;  // for {{else if}} / {{else with}}: kIf or kWith
  // Line of the closing {{end}} or {{else}}, for errors about a misplaced one.
  int line = 0;
};

// A token as parse errors name it: EOF, <keyword>, "text".
std::string Describe(const Token& t) {
  if (t.type == Tok::kEOF) return "EOF";
  if (t.type == Tok::kError) return std::string(t.val);
  // Relies on the order of Tok: types from kBlock on are shown as keywords, so {{if}} in a wrong
  // place reads <if>. A new type that is not a keyword has to go before kBlock.
  if (t.type >= Tok::kBlock) {
    std::string out = "<";
    out += t.val;
    out += '>';
    return out;
  }
  std::string out = "\"";
  size_t n = 0;
  for (char c : t.val) {
    // Shows at most ten bytes, counted before escaping: abcdefghijkl comes out as "abcdefghij"...
    // with the dots after the closing quote.
    if (n++ == 10) break;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '"';
  if (t.val.size() > 10) out += "...";
  return out;
}

Pos PosOf(const Token& t) { return Pos{t.line, t.col}; }

// Good for one text. A failure may leave depth_ and vars_ unrestored, which is harmless only
// because nothing more is parsed afterwards.
class Parser {
 public:
  Parser(std::string_view file, std::string_view text) : file_(file), lex_(text) {}

  Error Parse(std::vector<std::unique_ptr<Tree>>* out);

 private:
  // Token stream with push-back.
  Token Next();
  Token NextNonSpace();
  Token Peek();
  Token PeekNonSpace();
  // Last in, first out: to give back several tokens, push the one read last first.
  void Backup(const Token& t) { pushed_.push_back(t); }

  // Failure: the first one wins; every parse function returns null/false
  // once failed_ is set.
  void Fail(int line, std::string description);
  void Unexpected(const Token& t, std::string_view context);
  bool Expect(Tok type, std::string_view context);
  bool Enter(int line);
  // Pairs with a successful Enter. Failure paths skip it, since the parse is over by then.
  void Leave() { --depth_; }

  bool ParseDefinition(const Token& define);
  // Parses nodes into *list until {{end}} or {{else}}. Returns false on
  // failure (EOF included).
  bool ItemList(ListNode* list, ListEnd* end);
  // One action after its left delimiter: appends a node to *list, or sets
  // *end and returns with *ended true.
  bool Action(ListNode* list, ListEnd* end, bool* ended);
  std::unique_ptr<Node> Control(NodeType type, const Token& keyword);
  std::unique_ptr<Node> BlockControl(const Token& keyword);
  std::unique_ptr<Node> TemplateControl(const Token& keyword);
  bool TemplateName(std::string* name, std::string_view context);
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, Tok endTok);
  std::unique_ptr<CommandNode> Command();
  // Null without failed_ set means that no operand starts at the next token, which stays in the
  // stream. Command therefore tests failed_ and not just the pointer.
  std::unique_ptr<Node> Operand();
  std::unique_ptr<Node> Term();
  bool HasVar(std::string_view name) const;
  bool AddTree(std::string name, std::unique_ptr<ListNode> root, int line);

  // Not owned: the caller's file name has to outlive the parser.
  std::string_view file_;
  Lexer lex_;
  std::vector<Token> pushed_;
  // Line of the token taken last, peeked ones included; used for errors that have no token of
  // their own.
  int lastLine_ = 1;
  bool failed_ = false;
  Error error_;
  int depth_ = 0;
  // Number of range bodies around the current position within this tree; at zero, {{break}} and
  // {{continue}} are errors.
  int rangeDepth_ = 0;
  // Names in scope, innermost last, so a scope is closed by shrinking the vector. A redeclared
  // name is pushed a second time, and shrinking then drops just the inner one.
  std::vector<std::string> vars_{"$"};
  // Finished definitions, at most one per name (see AddTree).
  std::vector<std::unique_ptr<Tree>> trees_;
};

Token Parser::Next() {
  Token t;
  if (!pushed_.empty()) {
    t = pushed_.back();
    pushed_.pop_back();
  } else {
    t = lex_.Next();
  }
  lastLine_ = t.line;
  return t;
}

// The spaces it skips are lost. A caller that may have to restore them, as Pipeline does after a
// variable, has to read with Next first.
Token Parser::NextNonSpace() {
  Token t;
  do {
    t = Next();
  } while (t.type == Tok::kSpace);
  return t;
}

Token Parser::Peek() {
  Token t = Next();
  Backup(t);
  return t;
}

Token Parser::PeekNonSpace() {
  Token t = NextNonSpace();
  Backup(t);
  return t;
}

void Parser::Fail(int line, std::string description) {
  if (failed_) return;
  failed_ = true;
  error_ = Error::Plain("template: " + std::string(file_) + ":" + std::to_string(line) + ": " +
                        description);
}

// A lexer error carries its message in val, so it is reported as it stands and context is left
// out.
void Parser::Unexpected(const Token& t, std::string_view context) {
  if (t.type == Tok::kError) {
    Fail(t.line, std::string(t.val));
  } else {
    Fail(t.line, "unexpected " + Describe(t) + " in " + std::string(context));
  }
}

bool Parser::Expect(Tok type, std::string_view context) {
  Token t = NextNonSpace();
  if (t.type != type) {
    Unexpected(t, context);
    return false;
  }
  return true;
}

// With kMaxParseDepth at 200, the 200th open level passes and the 201st fails.
bool Parser::Enter(int line) {
  if (++depth_ > kMaxParseDepth) {
    Fail(line, "max nesting depth exceeded");
    return false;
  }
  return true;
}

bool Parser::HasVar(std::string_view name) const {
  for (const std::string& v : vars_) {
    if (v == name) return true;
  }
  return false;
}

// Names in trees_ are unique, so the first match settles the outcome. A new tree that replaces an
// empty one takes over its slot, and with it the older position in the output.
bool Parser::AddTree(std::string name, std::unique_ptr<ListNode> root, int line) {
  auto tree = std::make_unique<Tree>();
  tree->errorName = name;
  tree->name = std::move(name);
  tree->file = std::string(file_);
  tree->root = std::move(root);
  for (auto& old : trees_) {
    if (old->name != tree->name) continue;
    if (old->IsEmpty()) {
      old = std::move(tree);
      return true;
    }
    if (!tree->IsEmpty()) {
      Fail(line, "multiple definition of template \"" + tree->name + "\"");
      return false;
    }
    return true;
  }
  trees_.push_back(std::move(tree));
  return true;
}

Error Parser::Parse(std::vector<std::unique_ptr<Tree>>* out) {
  auto root = std::make_unique<ListNode>(Pos{1, 0});
  while (!failed_) {
    Token t = Next();
    if (t.type == Tok::kEOF) break;
    if (t.type == Tok::kError) {
      Unexpected(t, "input");
      break;
    }
    if (t.type == Tok::kText) {
      root->nodes.push_back(std::make_unique<TextNode>(PosOf(t), std::string(t.val)));
      continue;
    }
    // A left delimiter: a definition, or an action of the file's own text.
    Token n = NextNonSpace();
    // Definitions are accepted here and nowhere else: Action rejects the keyword, which keeps them
    // out of bodies.
    if (n.type == Tok::kDefine) {
      // The result can be ignored because a failure sets failed_, which ends the loop.
      ParseDefinition(n);
      continue;
    }
    Backup(n);
    ListEnd end;
    bool ended = false;
    if (!Action(root.get(), &end, &ended)) break;
    // No list is open at the top level, so a terminator is an error here although Action parsed it
    // without complaint.
    if (ended) Fail(end.line, end.end == End::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
  }
  // The file's own text follows the same rules as a definition: if a {{define}} uses the file's
  // name and both bodies are non-empty, this fails with the line of the last token read.
  if (!failed_) AddTree(std::string(file_), std::move(root), lastLine_);
  if (failed_) return error_;
  // Reached on success alone; trees collected before a failure are dropped with the parser.
  for (auto& t : trees_) out->push_back(std::move(t));
  return Error();
}

// Accepts a string literal and no other token, so template names are fixed at parse time and
// cannot come from a variable.
bool Parser::TemplateName(std::string* name, std::string_view context) {
  Token t = NextNonSpace();
  if (t.type != Tok::kString && t.type != Tok::kRawString) {
    Unexpected(t, context);
    return false;
  }
  std::string why;
  if (!UnquoteString(t.val, name, &why)) {
    Fail(t.line, why);
    return false;
  }
  return true;
}

bool Parser::ParseDefinition(const Token& define) {
  std::string name;
  if (!TemplateName(&name, "define clause")) return false;
  if (!Expect(Tok::kRightDelim, "define clause")) return false;
  // A definition does not see variables declared in the file's text around it, and its own do not
  // leak out.
  std::vector<std::string> savedVars = std::move(vars_);
  vars_ = {"$"};
  auto body = std::make_unique<ListNode>(PosOf(define));
  ListEnd end;
  bool ok = ItemList(body.get(), &end);
  vars_ = std::move(savedVars);
  if (!ok) return false;
  if (end.end != End::kEnd) {
    Fail(end.line, "unexpected {{else}} in define clause");
    return false;
  }
  return AddTree(std::move(name), std::move(body), define.line);
}

// A nested {{if}} consumes its own {{end}} inside Action, so a terminator reported here belongs to
// this list.
bool Parser::ItemList(ListNode* list, ListEnd* end) {
  while (!failed_) {
    Token t = Next();
    switch (t.type) {
      case Tok::kText:
        list->nodes.push_back(std::make_unique<TextNode>(PosOf(t), std::string(t.val)));
        break;
      case Tok::kLeftDelim: {
        bool ended = false;
        if (!Action(list, end, &ended)) return false;
        if (ended) return true;
        break;
      }
      case Tok::kEOF:
        Fail(t.line, "unexpected EOF");
        return false;
      default:
        Unexpected(t, "input");
        return false;
    }
  }
  return false;
}

bool Parser::Action(ListNode* list, ListEnd* end, bool* ended) {
  Token t = NextNonSpace();
  std::unique_ptr<Node> node;
  switch (t.type) {
    case Tok::kBlock:
      node = BlockControl(t);
      break;
    case Tok::kBreak:
    case Tok::kContinue: {
      bool isBreak = t.type == Tok::kBreak;
      // Checked before placement, so {{break 1}} reports the stray token even outside a range.
      if (!Expect(Tok::kRightDelim, isBreak ? "{{break}}" : "{{continue}}")) return false;
      if (rangeDepth_ == 0) {
        Fail(t.line, isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
        return false;
      }
      node = std::make_unique<Node>(isBreak ? NodeType::kBreak : NodeType::kContinue, PosOf(t));
      break;
    }
    case Tok::kElse: {
      // Peeked, so that in {{else if}} the keyword stays in the stream for Control, which reads it
      // as the start of the nested branch.
      Token n = PeekNonSpace();
      end->end = End::kElse;
      end->line = t.line;
      end->chained = Tok::kEOF;
      if (n.type == Tok::kIf || n.type == Tok::kWith) {
        end->chained = n.type;
      } else if (!Expect(Tok::kRightDelim, "else")) {
        return false;
      }
      *ended = true;
      return true;
    }
    case Tok::kEnd:
      if (!Expect(Tok::kRightDelim, "end")) return false;
      end->end = End::kEnd;
      end->line = t.line;
      *ended = true;
      return true;
    case Tok::kIf:
      node = Control(NodeType::kIf, t);
      break;
    case Tok::kRange:
      node = Control(NodeType::kRange, t);
      break;
    case Tok::kWith:
      node = Control(NodeType::kWith, t);
      break;
    case Tok::kTemplate:
      node = TemplateControl(t);
      break;
    case Tok::kDefine:
      Fail(t.line, "{{define}} is allowed only at the top level of a file");
      return false;
    default: {
      // The token may be the first operand, so Pipeline has to see it again.
      Backup(t);
      auto pipe = Pipeline("command", Tok::kRightDelim);
      if (pipe) node = std::make_unique<ActionNode>(PosOf(t), std::move(pipe));
      break;
    }
  }
  if (!node) return false;
  list->nodes.push_back(std::move(node));
  return true;
}

std::unique_ptr<Node> Parser::Control(NodeType type, const Token& keyword) {
  // More than message text: Pipeline compares it with "range" to decide whether two variables may
  // be declared.
  std::string_view context = type == NodeType::kIf     ? "if"
                             : type == NodeType::kWith ? "with"
                                                       : "range";
  if (!Enter(keyword.line)) return nullptr;
  // Two marks give two scopes. In {{if $x := .A}}{{$y := 1}}{{else}}...{{end}} with only "$"
  // visible before, varMark is 1 and bodyMark 2; the body grows vars_ to 3, trimming to 2 drops $y
  // but keeps $x for the else branch, and trimming to 1 at the end drops $x.
  size_t varMark = vars_.size();
  auto branch = std::make_unique<BranchNode>(type, PosOf(keyword));
  branch->pipe = Pipeline(context, Tok::kRightDelim);
  if (!branch->pipe) return nullptr;
  size_t bodyMark = vars_.size();
  if (type == NodeType::kRange) ++rangeDepth_;
  branch->list = std::make_unique<ListNode>(PosOf(keyword));
  ListEnd end;
  bool ok = ItemList(branch->list.get(), &end);
  // Lowered before the else list is parsed: a {{break}} there belongs to an enclosing range, or is
  // an error if there is none.
  if (type == NodeType::kRange) --rangeDepth_;
  if (!ok) return nullptr;
  vars_.resize(bodyMark);  // a body's variables are not seen by the else branch
  if (end.end == End::kElse) {
    branch->elseList = std::make_unique<ListNode>(Pos{end.line, 0});
    if (end.chained != Tok::kEOF) {
      Token k = NextNonSpace();
      // A chain has to repeat its own keyword: {{else with}} after if and {{else if}} after with
      // fail, and range takes no chain.
      if ((type == NodeType::kIf && k.type != Tok::kIf) ||
          (type == NodeType::kWith && k.type != Tok::kWith) || type == NodeType::kRange) {
        Unexpected(k, "else");
        return nullptr;
      }
      // The nested branch reads up to the shared {{end}}, so no second terminator is expected
      // here: {{if .A}}a{{else if .B}}b{{end}} becomes an if whose elseList holds one if. Each
      // link is a level deeper, so long chains count toward kMaxParseDepth.
      auto chained = Control(type, k);
      if (!chained) return nullptr;
      branch->elseList->nodes.push_back(std::move(chained));
    } else {
      ListEnd end2;
      if (!ItemList(branch->elseList.get(), &end2)) return nullptr;
      if (end2.end != End::kEnd) {
        Fail(end2.line, "expected end; found {{else}}");
        return nullptr;
      }
    }
  }
  vars_.resize(varMark);
  Leave();
  return branch;
}

// Yields two things: the body as a tree of its own, and a TemplateNode in the surrounding list
// that invokes it by name.
std::unique_ptr<Node> Parser::BlockControl(const Token& keyword) {
  static constexpr std::string_view kContext = "block clause";
  std::string name;
  if (!TemplateName(&name, kContext)) return nullptr;
  // Parsed before vars_ is swapped, so the block's argument can use the surrounding variables
  // although its body cannot. Unlike in {{template}}, it is required.
  auto pipe = Pipeline(kContext, Tok::kRightDelim);
  if (!pipe) return nullptr;
  if (!Enter(keyword.line)) return nullptr;
  std::vector<std::string> savedVars = std::move(vars_);
  int savedRange = rangeDepth_;
  vars_ = {"$"};
  // The body becomes a separate tree, so a range around the block does not permit {{break}} inside
  // it.
  rangeDepth_ = 0;
  auto body = std::make_unique<ListNode>(PosOf(keyword));
  ListEnd end;
  bool ok = ItemList(body.get(), &end);
  vars_ = std::move(savedVars);
  rangeDepth_ = savedRange;
  if (!ok) return nullptr;
  if (end.end != End::kEnd) {
    Fail(end.line, "unexpected {{else}} in block clause");
    return nullptr;
  }
  Leave();
  // Passes a copy of name, because the TemplateNode below still needs it.
  if (!AddTree(name, std::move(body), keyword.line)) return nullptr;
  auto node = std::make_unique<TemplateNode>(PosOf(keyword), std::move(name));
  node->pipe = std::move(pipe);
  return node;
}

std::unique_ptr<Node> Parser::TemplateControl(const Token& keyword) {
  static constexpr std::string_view kContext = "template clause";
  std::string name;
  if (!TemplateName(&name, kContext)) return nullptr;
  auto node = std::make_unique<TemplateNode>(PosOf(keyword), std::move(name));
  // The argument is optional: after {{template "x"}} the right delimiter follows at once and no
  // pipeline is parsed.
  Token t = NextNonSpace();
  if (t.type != Tok::kRightDelim) {
    Backup(t);
    node->pipe = Pipeline(kContext, Tok::kRightDelim);
    if (!node->pipe) return nullptr;
  }
  return node;
}

// Parses optional declarations, then commands up to endTok, which it consumes.
std::unique_ptr<PipeNode> Parser::Pipeline(std::string_view context, Tok endTok) {
  Token first = PeekNonSpace();
  auto pipe = std::make_unique<PipeNode>(PosOf(first));
  // Declarations: "$x :=", "$x =", and in a range "$i, $e :=".
  for (;;) {
    Token v = PeekNonSpace();
    if (v.type != Tok::kVariable) break;
    v = NextNonSpace();
    // Next and not NextNonSpace, because the space matters if this is no declaration: "$x .A" is
    // two operands, "$x.A" is one.
    Token a = Next();
    Token n = a.type == Tok::kSpace ? NextNonSpace() : a;
    if (n.type == Tok::kDeclare || n.type == Tok::kAssign) {
      pipe->isAssign = n.type == Tok::kAssign;
      if (pipe->isAssign && !HasVar(v.val)) {
        Fail(v.line, "undefined variable \"" + std::string(v.val) + "\"");
        return nullptr;
      }
      pipe->decl.push_back(
          std::make_unique<VariableNode>(PosOf(v), std::vector<std::string>{std::string(v.val)}));
      break;
    }
    if (n.type == Tok::kComma) {
      pipe->decl.push_back(
          std::make_unique<VariableNode>(PosOf(v), std::vector<std::string>{std::string(v.val)}));
      // For "$i, $e := .L" the first pass stores $i at the comma (size 1) and goes round again;
      // the second stores $e at := and leaves the loop. Another comma would make the size 2 and
      // fail, and outside a range the first comma already fails.
      if (context == "range" && pipe->decl.size() < 2) {
        Token p = PeekNonSpace();
        if (p.type == Tok::kVariable) continue;
        Fail(p.line, "range can only initialize variables");
        return nullptr;
      }
      Fail(n.line, "too many declarations in " + std::string(context));
      return nullptr;
    }
    if (!pipe->decl.empty()) {  // "$i, $e" without := or =
      Unexpected(n, context);
      return nullptr;
    }
    // Pushed in reverse so that they are read again as v, a, n. If a is not a space it is the same
    // token as n and must go back once only.
    Backup(n);
    if (a.type == Tok::kSpace) Backup(a);
    Backup(v);
    break;
  }
  for (;;) {
    Token t = NextNonSpace();
    if (t.type == endTok) break;
    switch (t.type) {
      case Tok::kBool:
      case Tok::kChar:
      case Tok::kDot:
      case Tok::kField:
      case Tok::kIdentifier:
      case Tok::kNumber:
      case Tok::kNil:
      case Tok::kRawString:
      case Tok::kString:
      case Tok::kVariable:
      case Tok::kLeftParen: {
        Backup(t);
        auto cmd = Command();
        if (!cmd) return nullptr;
        pipe->cmds.push_back(std::move(cmd));
        break;
      }
      default:
        Unexpected(t, context);
        return nullptr;
    }
  }
  if (pipe->cmds.empty()) {
    // The end token was just read, so lastLine_ is its line.
    Fail(lastLine_, "missing value for " + std::string(context));
    return nullptr;
  }
  for (size_t i = 1; i < pipe->cmds.size(); ++i) {
    // Stages after the first must start with a function name; args[0] exists because Command
    // rejects an empty command. Stages are counted from 1, so "1 | 2" fails at i = 1 as stage 2.
    if (pipe->cmds[i]->args[0]->type != NodeType::kIdentifier) {
      Fail(pipe->cmds[i]->pos.line,
           "non executable command in pipeline stage " + std::to_string(i + 1));
      return nullptr;
    }
  }
  if (!pipe->isAssign) {
    // Names come into scope after the commands are parsed, so "$x := $x" fails unless an outer $x
    // exists. An assignment adds no name.
    for (const auto& d : pipe->decl) vars_.push_back(d->ident[0]);
  }
  return pipe;
}

// Ends at a pipe, which it consumes, or at a right delimiter or parenthesis, which it puts back
// for Pipeline to match against endTok.
std::unique_ptr<CommandNode> Parser::Command() {
  auto cmd = std::make_unique<CommandNode>(PosOf(PeekNonSpace()));
  for (;;) {
    PeekNonSpace();
    auto operand = Operand();
    if (failed_) return nullptr;
    if (operand) cmd->args.push_back(std::move(operand));
    Token t = Next();
    // Spaces separate arguments. After a trailing space one more pass runs in which Operand finds
    // nothing and the next token closes the command.
    if (t.type == Tok::kSpace) continue;
    if (t.type == Tok::kRightDelim || t.type == Tok::kRightParen) {
      Backup(t);
      break;
    }
    if (t.type == Tok::kPipe) break;
    Unexpected(t, "operand");
    return nullptr;
  }
  if (cmd->args.empty()) {
    Fail(lastLine_, "empty command");
    return nullptr;
  }
  const Node& head = *cmd->args[0];
  if (head.type == NodeType::kNil) {
    Fail(head.pos.line, "nil is not a command");
    return nullptr;
  }
  if (cmd->args.size() > 1 && head.type != NodeType::kIdentifier) {
    Fail(head.pos.line, "can't give argument to non-function " + head.String());
    return nullptr;
  }
  return cmd;
}

std::unique_ptr<Node> Parser::Operand() {
  auto node = Term();
  if (!node) return nullptr;
  // Peek and not PeekNonSpace: after a space, .A is a new argument and not a field of this term.
  if (Peek().type != Tok::kField) return node;
  std::vector<std::string> fields;
  while (Peek().type == Tok::kField) fields.emplace_back(Next().val.substr(1));
  // Fields extend the node where it can hold them: $x.A.B becomes the ident list "$x", "A", "B". A
  // parenthesized pipeline or a function name is wrapped in a ChainNode instead.
  switch (node->type) {
    case NodeType::kField: {
      auto& f = static_cast<FieldNode&>(*node);
      for (auto& s : fields) f.ident.push_back(std::move(s));
      return node;
    }
    case NodeType::kVariable: {
      auto& v = static_cast<VariableNode&>(*node);
      for (auto& s : fields) v.ident.push_back(std::move(s));
      return node;
    }
    case NodeType::kBool:
    case NodeType::kString:
    case NodeType::kNumber:
    case NodeType::kNil:
    case NodeType::kDot:
      Fail(node->pos.line, "unexpected . after term " + node->String());
      return nullptr;
    default: {
      // Copied first, because node is moved away in the next statement.
      Pos p = node->pos;
      auto chain = std::make_unique<ChainNode>(p, std::move(node));
      chain->field = std::move(fields);
      return chain;
    }
  }
}

std::unique_ptr<Node> Parser::Term() {
  Token t = NextNonSpace();
  switch (t.type) {
    case Tok::kIdentifier: {
      // Resolved to a FuncId now, so an unknown function fails the parse and not a later render.
      std::optional<FuncId> f = LookupFunc(t.val);
      if (!f) {
        Fail(t.line, "function \"" + std::string(t.val) + "\" not defined");
        return nullptr;
      }
      return std::make_unique<IdentifierNode>(PosOf(t), std::string(t.val), *f);
    }
    case Tok::kDot:
      return std::make_unique<Node>(NodeType::kDot, PosOf(t));
    case Tok::kNil:
      return std::make_unique<Node>(NodeType::kNil, PosOf(t));
    case Tok::kVariable:
      if (!HasVar(t.val)) {
        Fail(t.line, "undefined variable \"" + std::string(t.val) + "\"");
        return nullptr;
      }
      return std::make_unique<VariableNode>(PosOf(t), std::vector<std::string>{std::string(t.val)});
    case Tok::kField:
      return std::make_unique<FieldNode>(PosOf(t),
                                         std::vector<std::string>{std::string(t.val.substr(1))});
    case Tok::kBool:
      return std::make_unique<BoolNode>(PosOf(t), t.val == "true");
    case Tok::kChar:
    case Tok::kNumber: {
      Value v;
      std::string why;
      bool ok = t.type == Tok::kChar ? ParseChar(t.val, &v, &why) : ParseNumber(t.val, &v, &why);
      if (!ok) {
        Fail(t.line, why);
        return nullptr;
      }
      return std::make_unique<NumberNode>(PosOf(t), std::string(t.val), v);
    }
    case Tok::kLeftParen: {
      if (!Enter(t.line)) return nullptr;
      auto pipe = Pipeline("parenthesized pipeline", Tok::kRightParen);
      if (!pipe) return nullptr;
      Leave();
      // Pipeline set the position to the first token inside; errors should point at the
      // parenthesis.
      pipe->pos = PosOf(t);
      return pipe;
    }
    case Tok::kString:
    case Tok::kRawString: {
      std::string text;
      std::string why;
      if (!UnquoteString(t.val, &text, &why)) {
        Fail(t.line, why);
        return nullptr;
      }
      return std::make_unique<StringNode>(PosOf(t), std::string(t.val), std::move(text));
    }
    default:
      // Not a failure at this level: the token may be a pipe or delimiter that ends the command,
      // which Command decides.
      Backup(t);
      return nullptr;
  }
}

}  // namespace

Error ParseFile(std::string_view fileName, std::string_view text,
                std::vector<std::unique_ptr<Tree>>* trees) {
  Parser p(fileName, text);
  return p.Parse(trees);
}

}  // namespace porch::tmpl
