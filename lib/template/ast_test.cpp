// The syntax tree: positions, the template-syntax form used in error texts,
// and deep copies (which the escaping pass relies on).
#include "lib/template/ast.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/template/parse.h"

namespace porch::tmpl {
namespace {

// A parse failure is recorded with EXPECT rather than ASSERT, because a fatal assertion can't be
// used in a function that returns a value. The test therefore runs on with whatever trees were
// collected.
std::vector<std::unique_ptr<Tree>> ParseOk(const char* text) {
  std::vector<std::unique_ptr<Tree>> trees;
  Error err = ParseFile("f.html", text, &trees);
  EXPECT_TRUE(err.ok()) << err.Text();
  return trees;
}

// The returned pointer is borrowed from the vector and is null when no tree has the name. Callers
// dereference it directly, so they may ask only for names that the parsed text defines.
const Tree* Find(const std::vector<std::unique_ptr<Tree>>& trees, const std::string& name) {
  for (const auto& t : trees) {
    if (t->name == name) return t.get();
  }
  return nullptr;
}

// Trees arrive in the order in which their bodies end: "y" closes inside "x", "x" closes before
// the file does, and the file's own tree comes last.
TEST(TemplateAst, FileYieldsDefinitionsThenItsOwnTree) {
  auto trees = ParseOk("a{{define \"x\"}}X{{block \"y\" .}}Y{{end}}{{end}}b");
  ASSERT_EQ(trees.size(), 3u);
  EXPECT_EQ(trees[0]->name, "y");  // a block's definition ends first
  EXPECT_EQ(trees[1]->name, "x");
  EXPECT_EQ(trees[2]->name, "f.html");
  for (const auto& t : trees) {
    EXPECT_EQ(t->file, "f.html");
    EXPECT_EQ(t->errorName, t->name);
  }
  // A define leaves nothing behind in the body around it, so only "a" and "b" remain here. A block
  // does leave something: a call to the template it defines, with its argument.
  EXPECT_EQ(trees[2]->root->String(), "ab");
  EXPECT_EQ(trees[1]->root->String(), "X{{template \"y\" .}}");
}

// Most forms print back exactly as written, including the quoting style of each literal. The
// exception is "else if", which is held as an if nested in the else list, so it prints with an
// {{end}} of its own.
TEST(TemplateAst, StringForms) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case kCases[] = {
      {"{{.A.B}}", "{{.A.B}}"},
      {"{{$x := print 1 \"s\" `r` 'c' 1.5 nil true . $}}",
       "{{$x := print 1 \"s\" `r` 'c' 1.5 nil true . $}}"},
      {"{{$x := 1}}{{$x = 2}}", "{{$x := 1}}{{$x = 2}}"},
      {"{{print (len \"a\") | printf \"%d\"}}", "{{print (len \"a\") | printf \"%d\"}}"},
      {"{{(print 1).X}}", "{{(print 1).X}}"},
      {"{{if 1}}a{{else if 2}}b{{else}}c{{end}}",
       "{{if 1}}a{{else}}{{if 2}}b{{else}}c{{end}}{{end}}"},
      {"{{range $i := 3}}{{break}}{{continue}}{{end}}",
       "{{range $i := 3}}{{break}}{{continue}}{{end}}"},
      {"{{with 1}}{{template \"t\"}}{{end}}", "{{with 1}}{{template \"t\"}}{{end}}"},
  };
  for (const Case& c : kCases) {
    auto trees = ParseOk(c.text);
    ASSERT_FALSE(trees.empty());
    EXPECT_EQ(trees.back()->root->String(), c.want) << c.text;
  }
}

TEST(TemplateAst, Positions) {
  auto trees = ParseOk("ab\n  {{if .}}\n x{{print 1 .Y}}{{end}}");
  const ListNode& root = *trees.back()->root;
  ASSERT_EQ(root.nodes.size(), 2u);
  EXPECT_EQ(root.nodes[0]->pos.line, 1);
  EXPECT_EQ(root.nodes[0]->pos.col, 0);
  const auto& branch = static_cast<const BranchNode&>(*root.nodes[1]);
  EXPECT_EQ(branch.pos.line, 2);
  EXPECT_EQ(branch.pos.col, 4);  // the keyword
  EXPECT_EQ(branch.pipe->pos.col, 7);
  // The line break, space and "x" form one text node, so the action is at index 1.
  ASSERT_EQ(branch.list->nodes.size(), 2u);
  const auto& action = static_cast<const ActionNode&>(*branch.list->nodes[1]);
  EXPECT_EQ(action.pos.line, 3);
  EXPECT_EQ(action.pos.col, 4);
  const CommandNode& cmd = *action.pipe->cmds[0];
  // The function name counts as an argument: print, 1 and .Y make three.
  ASSERT_EQ(cmd.args.size(), 3u);
  EXPECT_EQ(cmd.args[2]->type, NodeType::kField);
  EXPECT_EQ(cmd.args[2]->pos.line, 3);
  EXPECT_EQ(cmd.args[2]->pos.col, 12);
}

TEST(TemplateAst, CopyIsDeepAndFresh) {
  auto trees = ParseOk("{{define \"x\"}}<p>{{\"v\"}}</p>{{template \"y\" .}}{{end}}");
  Tree& orig = *const_cast<Tree*>(Find(trees, "x"));
  // The body holds "<p>", the action, "</p>" and the call, so the fixed indexes 0, 1 and 3 below
  // depend on this exact text.
  auto& call = static_cast<TemplateNode&>(*orig.root->nodes[3]);
  Tree other;
  call.target = &other;
  // These marks are set first so that the false values expected in the copy show a reset, not just
  // defaults carried over.
  orig.escape.done = true;
  orig.prepared = true;
  static_cast<ActionNode&>(*orig.root->nodes[1]).escapers = {Escaper::kRcdata,
                                                             Escaper::kAttrQuoted};

  auto copy = orig.Copy("x$attr");
  EXPECT_EQ(copy->name, "x$attr");
  // The new name is for lookup only; errorName still gives the name that the template had in its
  // source.
  EXPECT_EQ(copy->errorName, "x");
  EXPECT_EQ(copy->file, "f.html");
  EXPECT_TRUE(copy->internal);
  EXPECT_FALSE(copy->escape.done);
  EXPECT_FALSE(copy->prepared);
  EXPECT_FALSE(copy->linked);
  EXPECT_EQ(copy->root->String(), orig.root->String());
  auto& copiedAction = static_cast<ActionNode&>(*copy->root->nodes[1]);
  // The escapers travel with the copy, but the resolved call target does not: it starts as null
  // although the original points to a tree.
  EXPECT_EQ(copiedAction.escapers, (std::vector<Escaper>{Escaper::kRcdata, Escaper::kAttrQuoted}));
  EXPECT_EQ(static_cast<TemplateNode&>(*copy->root->nodes[3]).target, nullptr);

  // Changing the copy leaves the original alone.
  static_cast<TextNode&>(*copy->root->nodes[0]).text = "<q>";
  copiedAction.escapers.clear();
  static_cast<TemplateNode&>(*copy->root->nodes[3]).name = "y$attr";
  EXPECT_EQ(static_cast<TextNode&>(*orig.root->nodes[0]).text, "<p>");
  EXPECT_EQ(static_cast<ActionNode&>(*orig.root->nodes[1]).escapers,
            (std::vector<Escaper>{Escaper::kRcdata, Escaper::kAttrQuoted}));
  EXPECT_EQ(call.name, "y");
}

// Emptiness depends on what the body holds, not on what it would print. White space and template
// comments count as nothing, while an HTML comment is text and {{""}} is an action, so both make a
// body non-empty. The file's tree is empty because it holds only definitions.
TEST(TemplateAst, EmptyBodies) {
  auto trees = ParseOk(
      "{{define \"a\"}} \t\r\n{{/* c */}}{{end}}{{define \"b\"}}<!---->{{end}}"
      "{{define \"c\"}}{{\"\"}}{{end}}{{define \"d\"}}{{end}}");
  EXPECT_TRUE(Find(trees, "a")->IsEmpty());
  EXPECT_FALSE(Find(trees, "b")->IsEmpty());
  EXPECT_FALSE(Find(trees, "c")->IsEmpty());
  EXPECT_TRUE(Find(trees, "d")->IsEmpty());
  EXPECT_TRUE(Find(trees, "f.html")->IsEmpty());
}

}  // namespace
}  // namespace porch::tmpl
