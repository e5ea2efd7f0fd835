// The template set: one name space over many files, the replacement rules,
// lookup, kept preparation outcomes and concurrent rendering.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/template/template.h"

namespace porch::tmpl {
namespace {

struct File {
  const char* name;
  const char* text;
};

// One table row: files are added in order, then "index" is executed. The error flag tells whether
// want is output or error text.
struct SetCase {
  const char* what;
  std::vector<File> files;
  const char* want;  // the output of "index", or the error text
  bool error = false;
};

// Adds the files in order and stops at the first failure, returning its text and true; otherwise
// an empty text and false.
std::pair<std::string, bool> Load(Set& set, const std::vector<File>& files) {
  for (const File& f : files) {
    Error err = set.AddFile(f.name, f.text);
    if (!err.ok()) return {err.Text(), true};
  }
  return {"", false};
}

TEST(TemplateSet, ReplacementRules) {
  const SetCase kCases[] = {
      {"later file wins",
       {{"a.html", "{{define \"index\"}}A{{end}}"}, {"b.html", "{{define \"index\"}}B{{end}}"}},
       "B"},
      {"an empty later body does not replace",
       {{"a.html", "{{define \"index\"}}A{{end}}"},
        {"b.html", "{{define \"index\"}} \n\t{{/* nothing */}} {{end}}"}},
       "A"},
      {"an HTML comment is not an empty body",
       {{"a.html", "{{define \"index\"}}A{{end}}"},
        {"b.html", "{{define \"index\"}}<!-- c -->{{end}}"}},
       "<!-- c -->"},
      {"an empty definition of a new name is added",
       {{"a.html", "{{define \"index\"}}  {{end}}"}},
       "  "},
      {"a block's default is replaced by a later file's definition",
       {{"layout.html", "{{define \"index\"}}<h1>{{block \"title\" .}}Default{{end}}</h1>{{end}}"},
        {"page.html", "{{define \"title\"}}Mine{{end}}"}},
       "<h1>Mine</h1>"},
      {"a block in a later file replaces an earlier definition",
       {{"a.html", "{{define \"title\"}}Mine{{end}}"},
        {"layout.html", "{{define \"index\"}}<h1>{{block \"title\" .}}Default{{end}}</h1>{{end}}"}},
       "<h1>Default</h1>"},
      {"an empty block body keeps the earlier definition",
       {{"a.html", "{{define \"title\"}}Mine{{end}}"},
        {"layout.html", "{{define \"index\"}}<h1>{{block \"title\" .}}{{end}}</h1>{{end}}"}},
       "<h1>Mine</h1>"},
      {"definitions invoke each other across files",
       {{"a.html", "{{define \"index\"}}{{template \"part\" 7}}{{end}}"},
        {"b.html", "{{define \"part\"}}part {{.}}{{end}}"}},
       "part 7"},
      {"one file: an empty and a non-empty definition keep the non-empty one",
       {{"a.html", "{{define \"index\"}}{{end}}\n{{define \"index\"}}X{{end}}"}},
       "X"},
      {"one file: two non-empty definitions are an error naming the second's line",
       {{"a.html", "{{define \"index\"}}A{{end}}"},
        {"b.html", "{{define \"index\"}}B{{end}}\n\n\n{{define \"index\"}}C{{end}}"}},
       "template: b.html:4: multiple definition of template \"index\"",
       true},
      {"a file's own template is named by the file",
       {{"index.html", "no definition here"}},
       "template: \"index\" is undefined",
       true},
      {"names match exactly",
       {{"a.html", "{{define \"Index\"}}x{{end}}"}},
       "template: \"index\" is undefined",
       true},
  };
  for (const SetCase& c : kCases) {
    // A new set for each row keeps definitions from leaking between cases, and no escaping lets
    // want hold the plain output.
    Set set(Set::Escaping::kNone);
    auto [text, failed] = Load(set, c.files);
    // Load errors and execution errors end up in the same pair, so a row need not say which step
    // fails.
    if (!failed) {
      std::string out;
      Error err = set.Execute(out, "index", Value::Record());
      text = err.ok() ? out : err.Text();
      failed = !err.ok();
    }
    EXPECT_EQ(text, c.want) << c.what;
    // Checked apart from the text, so output that happened to equal an error message would not
    // pass.
    EXPECT_EQ(failed, c.error) << c.what;
  }
}

// The definition of "index" in b.html is complete before {{if}} fails, so this shows that a file
// is added as a whole or not at all: "index" still renders A.
TEST(TemplateSet, FailedFileLeavesTheSetUnchanged) {
  Set set(Set::Escaping::kNone);
  ASSERT_TRUE(set.AddFile("a.html", "{{define \"index\"}}A{{end}}").ok());
  Error err =
      set.AddFile("b.html", "{{define \"index\"}}B{{end}}{{define \"other\"}}{{if}}{{end}}");
  EXPECT_EQ(err.Text(), "template: b.html:1: missing value for if");
  EXPECT_FALSE(set.Has("other"));
  EXPECT_FALSE(set.Has("b.html"));
  std::string out;
  ASSERT_TRUE(set.Execute(out, "index", Value::Record()).ok());
  EXPECT_EQ(out, "A");
}

// A definition contributes nothing to the file's own text, so "head " and "tail" join as "head
// tail". The name keeps its extension, hence no "layout".
TEST(TemplateSet, FileTemplatesAndHas) {
  Set set(Set::Escaping::kNone);
  ASSERT_TRUE(set.AddFile("layout.html", "head {{define \"x\"}}X{{end}}tail").ok());
  EXPECT_TRUE(set.Has("layout.html"));
  EXPECT_TRUE(set.Has("x"));
  EXPECT_FALSE(set.Has("layout"));
  std::string out;
  ASSERT_TRUE(set.Execute(out, "layout.html", Value::Record()).ok());
  EXPECT_EQ(out, "head tail");
}

// AddFile accepts a call to a template that does not exist, since a later file could define it;
// the error comes from Execute. Repeating the call checks that later attempts report the same
// error as the first.
TEST(TemplateSet, PreparationOutcomeIsKept) {
  Set set(Set::Escaping::kNone);
  ASSERT_TRUE(set.AddFile("a.html", "{{define \"index\"}}x\n{{template \"missing\"}}{{end}}").ok());
  for (int i = 0; i < 3; ++i) {
    std::string out;
    Error err = set.Execute(out, "index", Value::Record());
    EXPECT_EQ(err.Text(), "template: a.html:2: no such template \"missing\"");
    // Empty although "x" precedes the bad call: this error is found before any output is written.
    EXPECT_EQ(out, "");
  }
}

// Unlike a missing template, a missing field is found while rendering, so the text before it is
// already in out. Execute appends, which is why the caller's prefix survives. The column counts
// from 0: 18 bytes of define, 7 of "before " and 2 of delimiter put .Title at 27.
TEST(TemplateSet, ExecutionErrorKeepsEarlierOutput) {
  Set set(Set::Escaping::kNone);
  ASSERT_TRUE(set.AddFile("a.html", "{{define \"index\"}}before {{.Title}} after{{end}}").ok());
  std::string out = "caller's ";
  Error err = set.Execute(out, "index", Value::Record());
  EXPECT_EQ(err.Text(),
            "template: a.html:1:27: executing \"index\" at <.Title>: can't evaluate field Title "
            "in type record");
  EXPECT_EQ(out, "caller's before ");
}

// A list as the data: the dot prints in brackets, and index counts from 0, so index 1 is "two".
TEST(TemplateSet, DataOfEveryKind) {
  Set set(Set::Escaping::kNone);
  ASSERT_TRUE(
      set.AddFile("a.html", "{{define \"index\"}}{{.}}|{{len .}}|{{index . 1}}{{end}}").ok());
  std::string out;
  Value list = Value::List({Value::Int(1), Value::String("two"), Value::Float(0.5)});
  ASSERT_TRUE(set.Execute(out, "index", list).ok());
  EXPECT_EQ(out, "[1 two 0.5]|3|two");
}

// The set is built without an escaping argument. Only the inserted value is escaped; the <p>
// written in the template stays as it is.
TEST(TemplateSet, ContextualEscapingIsOnByDefault) {
  Set set;
  ASSERT_TRUE(set.AddFile("a.html", "{{define \"index\"}}<p>{{\"<b>&\"}}</p>{{end}}").ok());
  std::string out;
  ASSERT_TRUE(set.Execute(out, "index", Value::Record()).ok());
  EXPECT_EQ(out, "<p>&lt;b&gt;&amp;</p>");
}

// Nothing renders before the threads start, so their first Execute calls on the fresh set can
// overlap.
TEST(TemplateSet, ConcurrentFirstRendersAgree) {
  for (auto escaping : {Set::Escaping::kNone, Set::Escaping::kContextual}) {
    Set set(escaping);
    ASSERT_TRUE(set.AddFile("layout.html",
                            "{{define \"index\"}}<ul>{{range $i := 50}}<li>{{template \"item\" "
                            "$i}}</li>{{end}}</ul>{{end}}{{define \"item\"}}#{{printf \"%03d\" "
                            ".}}{{end}}")
                    .ok());
    // Sized before the threads start; each thread writes its own element, so the vectors need no
    // lock.
    std::vector<std::string> outs(8);
    std::vector<Error> errs(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, t] {
        for (int k = 0; k < 20; ++k) {
          // Execute appends, so without this the second round would double the output.
          outs[t].clear();
          errs[t] = set.Execute(outs[t], "index", Value::Record());
          if (!errs[t].ok()) return;
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_TRUE(errs[t].ok()) << errs[t].Text();
      EXPECT_EQ(outs[t], outs[0]);
    }
    // Guards against all threads agreeing on wrong output. The prefix is 4 bytes of <ul>, 13 of
    // the first item and 9 of the second, 26 in all; the items start at 0.
    EXPECT_EQ(outs[0].substr(0, 26), "<ul><li>#000</li><li>#001<");
  }
}

}  // namespace
}  // namespace porch::tmpl
