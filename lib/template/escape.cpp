// The escaping pass: plan every change to the trees while walking them, then
// apply the plan when nothing failed.
#include "lib/template/escape.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/base/hex.h"
#include "lib/template/html_machine.h"

namespace porch::tmpl {
namespace {

// How often a self-calling template is walked again with a better guess of
// the context it ends in before the pass gives up.
constexpr int kMaxRecursionRounds = 4;
// How deep template calls and nested actions may go while the pass walks them.
constexpr int kMaxDepth = 200;
// How many nodes the pass visits at most for one preparation. Nested ranges
// whose bodies are walked twice could otherwise take exponential time.
constexpr long kMaxWork = 1 << 20;

// What a value needs in each state that is not a URL: one escaper, none
// (the state is handled by its own code, or no value may stand there), or a
// failure text that says why no escaping is safe there.
struct StateRule {
  State state;
  std::optional<Escaper> escaper;
  const char* failure;
};
constexpr StateRule kStateRules[] = {
    {State::kText, Escaper::kHtml, nullptr},
    {State::kRcdata, Escaper::kRcdata, nullptr},
    {State::kLt, std::nullopt, "a value right after \"<\" would be a tag name"},
    {State::kLtSlash, std::nullopt, "a value right after \"</\" would be a tag name"},
    {State::kTagName, std::nullopt, "a value inside a tag name has no safe escaping"},
    {State::kTag, Escaper::kAttrName, nullptr},
    {State::kAttrName, std::nullopt, "a value inside an attribute name has no safe escaping"},
    {State::kAfterName, Escaper::kAttrName, nullptr},
    {State::kBeforeValue, std::nullopt, nullptr},  // starts an unquoted value first
    {State::kAttr, std::nullopt, nullptr},
    {State::kHtmlComment, Escaper::kComment, nullptr},
    {State::kBogusComment, Escaper::kHtml, nullptr},
    {State::kJs, Escaper::kJsValue, nullptr},
    {State::kJsSlash, std::nullopt, nullptr},  // depends on what the "/" is
    {State::kJsDqStr, Escaper::kJsString, nullptr},
    {State::kJsSqStr, Escaper::kJsString, nullptr},
    {State::kJsTmplStr, Escaper::kJsString, nullptr},
    {State::kJsTmplDollar, Escaper::kJsString, nullptr},
    {State::kJsRegexp, Escaper::kJsRegexp, nullptr},
    {State::kJsRegexpClass, Escaper::kJsRegexp, nullptr},
    {State::kJsLineComment, Escaper::kComment, nullptr},
    {State::kJsBlockComment, Escaper::kComment, nullptr},
    {State::kCss, Escaper::kCssValue, nullptr},
    {State::kCssSlash, Escaper::kCssValue, nullptr},
    {State::kCssDqStr, Escaper::kCssString, nullptr},
    {State::kCssSqStr, Escaper::kCssString, nullptr},
    {State::kCssUrl, std::nullopt, nullptr},  // URL rules
    {State::kCssDqUrl, std::nullopt, nullptr},
    {State::kCssSqUrl, std::nullopt, nullptr},
    {State::kCssBlockComment, Escaper::kComment, nullptr},
    {State::kUrl, std::nullopt, nullptr},
    {State::kError, std::nullopt, "no safe context"},
};
static_assert(sizeof(kStateRules) / sizeof(kStateRules[0]) ==
              static_cast<size_t>(State::kError) + 1);

const char* UrlEscapers(const Context& c, std::vector<Escaper>* chain) {
  const bool css = c.state != State::kUrl;
  switch (c.urlPart) {
    case UrlPart::kNone:
      chain->push_back(Escaper::kUrlFilter);
      chain->push_back(css ? Escaper::kCssUrlNormalise : Escaper::kUrlNormalise);
      return nullptr;
    case UrlPart::kPreQuery:
      chain->push_back(css ? Escaper::kCssUrlNormalise : Escaper::kUrlNormalise);
      return nullptr;
    case UrlPart::kQuery:
    case UrlPart::kFragment:
      chain->push_back(Escaper::kUrlQuery);
      return nullptr;
    case UrlPart::kAmbiguous:
      break;
  }
  return "a value lands in an ambiguous part of a URL (the branches before it end in "
         "different parts)";
}

std::string LineText(const Tree& t, int line) {
  return "template: " + t.file + ":" + std::to_string(line) + ": ";
}

int LinesIn(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// The line where a list's last node ends.
int EndLine(const ListNode& list) {
  if (list.nodes.empty()) return list.pos.line;
  const Node& last = *list.nodes.back();
  if (last.type == NodeType::kText) {
    return last.pos.line + LinesIn(static_cast<const TextNode&>(last).text);
  }
  return last.pos.line;
}

std::string Hex(std::uint64_t v) {
  std::string s;
  do {
    s.insert(s.begin(), kLowerHexDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return s;
}

// The control flow of a walk: the context, and whether the place is reached
// at all (after {{break}} or {{continue}} it is not).
struct Flow {
  Context c;
  bool dead = false;
};

class Pass {
 public:
  explicit Pass(TreeMap& trees) : trees_(trees) {}

  Error Run(std::string_view name) {
    auto it = trees_.find(name);
    if (it == trees_.end())
      return Error::Plain("template: \"" + std::string(name) + "\" is undefined");
    Tree& entry = *it->second;
    Context end = EscapeTree(entry, Context(), nullptr);
    if (!failure_.empty()) return Error::Plain(failure_);
    if (end != Context()) {
      return Error::Plain(LineText(entry, EndLine(*entry.root)) + "\"" + entry.errorName +
                          "\" ends in " + Describe(end) + ", not in HTML text");
    }
    Commit();
    return Error();
  }

 private:
  struct Memo {
    bool inProgress = true;
    bool assumptionUsed = false;
    Context assumed;
    Context end;
  };
  struct Checkpoint {
    size_t actions, texts, calls, trees, finished, memos;
  };
  struct RangeFlows {
    std::vector<Context> breaks;
    std::vector<Context> continues;
  };

  bool Failed() const { return !failure_.empty(); }

  void Fail(const Tree& t, int line, std::string_view what) {
    if (Failed()) return;
    failure_ = LineText(t, line);
    failure_.append(what);
  }

  Checkpoint Mark() const {
    return {actions_.size(),  texts_.size(),    calls_.size(),
            newTrees_.size(), finished_.size(), memoOrder_.size()};
  }

  void Rollback(const Checkpoint& m) {
    actions_.resize(m.actions);
    texts_.resize(m.texts);
    calls_.resize(m.calls);
    while (newTrees_.size() > m.trees) {
      planned_.erase(newTrees_.back()->name);
      newTrees_.pop_back();
    }
    finished_.resize(m.finished);
    while (memoOrder_.size() > m.memos) {
      memo_.erase(memoOrder_.back());
      memoOrder_.pop_back();
    }
  }

  // The tree named `name` in the set or among the planned copies.
  Tree* Find(const std::string& name) {
    auto p = planned_.find(name);
    if (p != planned_.end()) return p->second;
    auto it = trees_.find(name);
    return it == trees_.end() ? nullptr : it->second.get();
  }

  // A name for a copy of `base` that no file defines: base, a unit
  // separator and `tag`, with more separators while a template of the files
  // has that name.
  std::string CopyName(const std::string& base, std::string_view tag) {
    std::string name = base + '\x1f' + std::string(tag);
    for (;;) {
      Tree* t = Find(name);
      if (t == nullptr || t->internal) return name;
      name += '\x1f';
    }
  }

  // The tree to escape `orig` in when it starts in `start`: orig itself for
  // HTML text, else a copy for that context (made from the unescaped text).
  Tree* TreeFor(Tree& orig, const Context& start) {
    if (start == Context()) return &orig;
    std::string name = CopyName(orig.name, Hex(PackContext(start)));
    if (Tree* t = Find(name)) return t;
    const Tree* source = &orig;
    if (orig.escape.done) source = Find(CopyName(orig.name, "pristine"));
    if (source == nullptr) return nullptr;
    newTrees_.push_back(source->Copy(name));
    Tree* t = newTrees_.back().get();
    planned_[name] = t;
    return t;
  }

  // Escapes `orig` as started in `start`; returns the context it ends in.
  // `call` is the invoking node (null for the rendered template).
  Context EscapeTree(Tree& orig, const Context& start, TemplateNode* call) {
    if (++depth_ > kMaxDepth) {
      Fail(orig, orig.root->pos.line, "templates call each other too deeply to prepare");
      --depth_;
      return start;
    }
    Context end = EscapeTreeIn(orig, start, call);
    --depth_;
    return end;
  }

  Context EscapeTreeIn(Tree& orig, const Context& start, TemplateNode* call) {
    Tree* t = TreeFor(orig, start);
    if (t == nullptr) {
      Fail(orig, orig.root->pos.line, "internal error: the unescaped copy is missing");
      return start;
    }
    if (call != nullptr) calls_.emplace_back(call, t->name);  // the last plan wins
    if (t->escape.done) return UnpackContext(t->escape.data);
    auto m = memo_.find(t->name);
    if (m != memo_.end()) {
      if (!m->second.inProgress) return m->second.end;
      m->second.assumptionUsed = true;  // a template that calls itself
      return m->second.assumed;
    }
    memo_[t->name].assumed = start;
    memoOrder_.push_back(t->name);
    for (int round = 0; round < kMaxRecursionRounds; ++round) {
      Checkpoint mark = Mark();
      Flow f = Walk(*t, *t->root, Flow{start});
      if (Failed()) return start;
      Memo& memo = memo_[t->name];
      if (!memo.assumptionUsed || f.c == memo.assumed) {
        memo.inProgress = false;
        memo.end = f.c;
        finished_.emplace_back(t, f.c);
        return f.c;
      }
      // It called itself assuming another end: walk again with this one.
      Rollback(mark);
      memo.assumed = f.c;
      memo.assumptionUsed = false;
    }
    Fail(*t, t->root->pos.line,
         "\"" + t->errorName + "\" calls itself but ends in a different context each time");
    return start;
  }

  Flow Walk(Tree& t, ListNode& list, Flow f) {
    if (++depth_ > kMaxDepth) {
      Fail(t, list.pos.line, "actions nested too deeply to prepare");
    } else {
      for (auto& n : list.nodes) {
        if (Failed()) break;
        f = WalkNode(t, *n, f);
      }
    }
    --depth_;
    return f;
  }

  Flow WalkNode(Tree& t, Node& n, Flow f) {
    if (++work_ > kMaxWork) {
      Fail(t, n.pos.line, "template too complex to prepare");
      return f;
    }
    switch (n.type) {
      case NodeType::kText:
        return WalkText(t, static_cast<TextNode&>(n), f);
      case NodeType::kAction:
        return WalkAction(t, static_cast<ActionNode&>(n), f);
      case NodeType::kIf:
      case NodeType::kWith:
        return WalkBranch(t, static_cast<BranchNode&>(n), f);
      case NodeType::kRange:
        return WalkRange(t, static_cast<BranchNode&>(n), f);
      case NodeType::kTemplate: {
        auto& call = static_cast<TemplateNode&>(n);
        auto it = trees_.find(call.name);
        if (it == trees_.end() || it->second->internal) {
          Fail(t, n.pos.line, "no such template \"" + call.name + "\"");
          return f;
        }
        f.c = EscapeTree(*it->second, f.c, &call);
        return f;
      }
      case NodeType::kBreak:
      case NodeType::kContinue:
        if (!ranges_.empty()) {
          auto& flows = ranges_.back();
          (n.type == NodeType::kBreak ? flows.breaks : flows.continues).push_back(f.c);
        }
        f.dead = true;
        return f;
      default:
        return f;
    }
  }

  Flow WalkText(Tree& t, TextNode& n, Flow f) {
    TransitionResult r = Transition(f.c, n.text);
    if (r.context.state == State::kError) {
      int line = n.pos.line + LinesIn(std::string_view(n.text).substr(
                                  0, std::min<size_t>(r.context.errorOffset, n.text.size())));
      Fail(t, line, r.context.error);
      return f;
    }
    if (r.rewritten) texts_.emplace_back(&n, std::move(r.text));
    f.c = r.context;
    return f;
  }

  Flow WalkAction(Tree& t, ActionNode& n, Flow f) {
    if (!n.pipe->decl.empty()) return f;  // declares or assigns: prints nothing
    std::vector<Escaper> chain;
    if (const char* why = EscapersFor(f.c, &chain)) {
      Fail(t, n.pos.line, n.String() + ": " + why);
      return f;
    }
    actions_.emplace_back(&n, std::move(chain));
    f.c = AfterValue(f.c);
    return f;
  }

  // Joins two flows; on a disagreement fails at `n` and returns a.
  Flow JoinAt(Tree& t, const Node& n, const char* what, const Flow& a, const Flow& b) {
    if (a.dead) return b;
    if (b.dead) return a;
    Context j = Join(a.c, b.c);
    if (j.state == State::kError) {
      Fail(t, n.pos.line,
           std::string(what) + " end in different contexts: " + Describe(a.c) + " and " +
               Describe(b.c));
      return a;
    }
    return Flow{j};
  }

  Flow WalkBranch(Tree& t, BranchNode& n, Flow f) {
    Flow yes = Walk(t, *n.list, f);
    if (Failed()) return f;
    Flow no = n.elseList ? Walk(t, *n.elseList, f) : f;
    if (Failed()) return f;
    const char* what =
        n.type == NodeType::kIf ? "the branches of {{if}}" : "the branches of {{with}}";
    Flow out = JoinAt(t, n, what, yes, no);
    if (f.dead) out.dead = true;
    return out;
  }

  // One walk of a range body from `start`: the context a next iteration
  // starts in, joined over the end of the body and every {{continue}}; the
  // contexts at each {{break}} are added to *breaks.
  Flow WalkRangeBody(Tree& t, BranchNode& n, const Context& start, std::vector<Context>* breaks) {
    ranges_.emplace_back();
    Flow end = Walk(t, *n.list, Flow{start});
    RangeFlows flows = std::move(ranges_.back());
    ranges_.pop_back();
    if (Failed()) return end;
    for (const Context& c : flows.continues) {
      end = JoinAt(t, n, "the body of {{range}} and its {{continue}}", end, Flow{c});
    }
    *breaks = std::move(flows.breaks);
    return end;
  }

  Flow WalkRange(Tree& t, BranchNode& n, Flow f) {
    std::vector<Context> breaks;
    Flow end = WalkRangeBody(t, n, f.c, &breaks);
    if (Failed()) return f;
    Context loop = f.c;
    if (!end.dead && end.c != f.c) {
      // The next iteration starts where this one ended: walk again from the
      // join of both, which must then hold.
      Flow j = JoinAt(t, n, "the start and the end of a {{range}} body", Flow{f.c}, end);
      if (Failed()) return f;
      loop = j.c;
      end = WalkRangeBody(t, n, loop, &breaks);
      if (Failed()) return f;
      if (!end.dead && Join(loop, end.c) != loop) {
        Fail(t, n.pos.line,
             "the body of {{range}} ends in " + Describe(end.c) + " but starts in " +
                 Describe(loop));
        return f;
      }
    }
    Flow out{loop};
    for (const Context& c : breaks) {
      out = JoinAt(t, n, "the body of {{range}} and its {{break}}", out, Flow{c});
    }
    Flow none = n.elseList ? Walk(t, *n.elseList, f) : f;
    if (Failed()) return f;
    out = JoinAt(t, n, "{{range}} and the case of no iterations", out, none);
    if (f.dead) out.dead = true;
    return out;
  }

  void Commit() {
    // Keep the unescaped text of each template of the files before its nodes
    // change, for copies needed in other contexts later.
    for (auto& [tree, end] : finished_) {
      if (tree->internal) continue;
      std::string name = CopyName(tree->name, "pristine");
      if (Find(name) == nullptr) {
        auto copy = tree->Copy(name);
        trees_[name] = std::move(copy);
      }
    }
    for (auto& tree : newTrees_) {
      std::string name = tree->name;
      trees_[name] = std::move(tree);
    }
    for (auto& [node, text] : texts_) node->text = std::move(text);
    for (auto& [node, chain] : actions_) node->escapers = std::move(chain);
    for (auto& [node, name] : calls_) node->name = std::move(name);
    for (auto& [tree, end] : finished_) {
      tree->escape.done = true;
      tree->escape.data = PackContext(end);
    }
  }

  TreeMap& trees_;
  std::string failure_;
  int depth_ = 0;
  long work_ = 0;
  std::vector<RangeFlows> ranges_;
  // The plan.
  std::vector<std::pair<ActionNode*, std::vector<Escaper>>> actions_;
  std::vector<std::pair<TextNode*, std::string>> texts_;
  std::vector<std::pair<TemplateNode*, std::string>> calls_;
  std::vector<std::unique_ptr<Tree>> newTrees_;
  std::map<std::string, Tree*, std::less<>> planned_;
  std::vector<std::pair<Tree*, Context>> finished_;
  std::map<std::string, Memo> memo_;
  std::vector<std::string> memoOrder_;
};

}  // namespace

const char* EscapersFor(const Context& c, std::vector<Escaper>* chain) {
  chain->clear();
  if (c.state == State::kBeforeValue) {
    if (c.attr == AttrType::kJoined) {
      return "a value for an attribute that only some branches write";
    }
    return EscapersFor(StartUnquotedValue(c), chain);
  }
  if (c.endTagPartial > 0) return "a value right after part of an end tag";
  const StateRule& rule = kStateRules[static_cast<int>(c.state)];
  if (rule.failure != nullptr) return rule.failure;
  if (c.state == State::kError) return c.error;
  if (IsUrlState(c.state)) {
    if (const char* why = UrlEscapers(c, chain)) return why;
  } else if (c.state == State::kJsSlash) {
    if (c.jsCtx == JsCtx::kUnknown) return "'/' could start a division or a regular expression";
    chain->push_back(c.jsCtx == JsCtx::kRegexp ? Escaper::kJsRegexp : Escaper::kJsValue);
  } else if (rule.escaper) {
    chain->push_back(*rule.escaper);
  }
  if (!chain->empty() && chain->back() == Escaper::kComment) return nullptr;
  switch (c.delim) {
    case Delim::kDoubleQuote:
    case Delim::kSingleQuote:
      chain->push_back(Escaper::kAttrQuoted);
      break;
    case Delim::kSpace:
      chain->push_back(Escaper::kAttrUnquoted);
      break;
    case Delim::kNone:
      break;
  }
  return nullptr;
}

std::uint64_t PackContext(const Context& c) {
  std::uint64_t v = static_cast<std::uint64_t>(c.state);
  v |= static_cast<std::uint64_t>(c.delim) << 8;
  v |= static_cast<std::uint64_t>(c.urlPart) << 10;
  v |= static_cast<std::uint64_t>(c.jsCtx) << 13;
  v |= static_cast<std::uint64_t>(c.attr) << 15;
  v |= static_cast<std::uint64_t>(c.element) << 18;
  v |= static_cast<std::uint64_t>(c.endTagPartial & 15) << 22;
  v |= static_cast<std::uint64_t>(c.tmplDepth & 7) << 26;
  for (int i = 0; i < kMaxTemplateLiteralDepth; ++i) {
    std::uint64_t d = i < c.tmplDepth ? c.braceDepth[i] : 0;
    v |= d << (29 + 8 * i);
  }
  return v;
}

Context UnpackContext(std::uint64_t v) {
  Context c;
  c.state = static_cast<State>(v & 0xFF);
  c.delim = static_cast<Delim>((v >> 8) & 3);
  c.urlPart = static_cast<UrlPart>((v >> 10) & 7);
  c.jsCtx = static_cast<JsCtx>((v >> 13) & 3);
  c.attr = static_cast<AttrType>((v >> 15) & 7);
  c.element = static_cast<Element>((v >> 18) & 15);
  c.endTagPartial = static_cast<uint8_t>((v >> 22) & 15);
  c.tmplDepth = static_cast<uint8_t>((v >> 26) & 7);
  for (int i = 0; i < kMaxTemplateLiteralDepth; ++i) {
    c.braceDepth[i] = static_cast<uint8_t>((v >> (29 + 8 * i)) & 0xFF);
  }
  return c;
}

Error PrepareTemplate(TreeMap& trees, std::string_view name) { return Pass(trees).Run(name); }

void ApplyEscapers(const std::vector<Escaper>& escapers, const Value& value, std::string& out) {
  if (escapers.empty()) {
    if (!value.IsNil()) value.AppendTo(out);
    return;
  }
  const size_t n = escapers.size();
  if (escapers[0] == Escaper::kComment) return;
  // Intermediate results of a chain go to two buffers of the thread, which
  // keep their capacity from one render to the next.
  thread_local std::string scratch[2];
  std::string_view in;
  size_t k = 0;
  int next = 0;
  if (escapers[0] == Escaper::kJsValue) {
    if (n == 1) {
      AppendJsValue(value, out);
      return;
    }
    scratch[0].clear();
    AppendJsValue(value, scratch[0]);
    in = scratch[0];
    next = 1;
    k = 1;
  } else if (value.kind() == Kind::kString) {
    in = value.AsString();
  } else if (!value.IsNil()) {
    scratch[0].clear();
    value.AppendTo(scratch[0]);
    in = scratch[0];
    next = 1;
  }
  for (; k + 1 < n; ++k) {
    if (IsFilter(escapers[k])) {
      in = Filtered(escapers[k], in);
      continue;
    }
    std::string& buf = scratch[next];
    buf.clear();
    AppendEscaped(escapers[k], in, buf);
    in = buf;
    next ^= 1;
  }
  AppendEscaped(escapers[n - 1], in, out);
}

}  // namespace porch::tmpl
