/*
 * Runs small templates through a Set and compares the whole output, or the whole error text, with
 * what contextual escaping should give. In the rendering tests, AddFile parses the text, the first
 * Execute of a name plans and commits the escapers, and execution then applies them to the data.
 * Tests that look at one text at a time use a new Set for each, while those about kept failures,
 * copies and call order render several times from one Set, where the order of the calls matters.
 * The last test skips rendering and checks the packing of contexts directly.
 */
#include "lib/template/escape.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "lib/template/html_machine.h"
#include "lib/template/template.h"

namespace porch::tmpl {
namespace {

// Holds characters that matter in HTML, URLs, JavaScript and CSS at once. Its "javascript:" is at
// the end and not at the start, so the URL filter lets it through in the href rows; SafeValuesPass
// covers the scheme at the start.
constexpr std::string_view kHostile = "<script>alert(\"x&y\")</script>' javascript:alert(1)";

// The error is empty on success. A parse failure is marked with the prefix "parse: ", which sets
// it apart from a preparation or execution error.
struct Rendered {
  std::string out;
  std::string error;
};

// Renders the file template "t.html" holding `text` with `data` as its data.
Rendered Render(std::string_view text, const Value& data, std::string_view name = "t.html") {
  // A new Set for each call means that preparation starts from unescaped trees, so no row can
  // depend on the one before it.
  Set set;
  Rendered r;
  Error err = set.AddFile("t.html", text);
  if (!err.ok()) {
    r.error = "parse: " + err.Text();
    return r;
  }
  // The name may also be that of a {{define}} inside the text, as the chain of templates further
  // down uses with "t0".
  err = set.Execute(r.out, name, data);
  r.error = err.Text();
  return r;
}

// The second field is the expected output, except in PreparationFailuresAreKept, where it is the
// expected error text.
struct Case {
  std::string_view text;
  std::string_view out;
};

// Uses EXPECT and streams the template text, so one failing row is named and the rows after it
// still run.
void CheckAll(const Case* cases, size_t n, const Value& data) {
  for (size_t i = 0; i < n; ++i) {
    Rendered r = Render(cases[i].text, data);
    EXPECT_EQ(r.error, "") << cases[i].text;
    EXPECT_EQ(r.out, cases[i].out) << cases[i].text;
  }
}

// The hostile value in every context the language knows.
TEST(EscapeTest, HostileValueInEachContext) {
  // The rows differ in the chain EscapersFor builds. At the start of a quoted href the chain is
  // kUrlFilter, kUrlNormalise, kAttrQuoted, so "&" stays an ampersand and ends as "&amp;". After
  // "?q=" it is kUrlQuery, kAttrQuoted, so "&" becomes "%26" and the attribute step finds nothing
  // left to change. In onclick, kJsValue adds quotes around the string and kAttrQuoted turns them
  // into "&#34;". Without quotes around the attribute, kAttrUnquoted also has to encode the space,
  // as "&#32;".
  const Case kCases[] = {
      {"<p>{{.}}</p>",
       "<p>&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; javascript:alert(1)</p>"},
      {"<title>{{.}}</title>",
       "<title>&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; "
       "javascript:alert(1)</title>"},
      {"<TEXTAREA>{{.}}</textarea>",
       "<TEXTAREA>&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; "
       "javascript:alert(1)</textarea>"},
      {"<input {{.}}>", "<input unsafe>"},
      {"<input type=\"checkbox\" {{.}}>", "<input type=\"checkbox\" unsafe>"},
      {"<p title=\"{{.}}\">",
       "<p title=\"&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; "
       "javascript:alert(1)\">"},
      {"<p title='{{.}}'>",
       "<p title='&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; "
       "javascript:alert(1)'>"},
      {"<p title={{.}}>",
       "<p title=&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39;&#32;"
       "javascript:alert(1)>"},
      {"<a href=\"{{.}}\">",
       "<a href=\"%3Cscript%3Ealert(%22x&amp;y%22)%3C/script%3E&#39;%20javascript:alert(1)\">"},
      {"<a href={{.}}>",
       "<a href=%3Cscript%3Ealert(%22x&amp;y%22)%3C/script%3E&#39;%20javascript:alert(1)>"},
      {"<a HREF=\"/p/{{.}}\">",
       "<a HREF=\"/p/%3Cscript%3Ealert(%22x&amp;y%22)%3C/script%3E&#39;%20javascript:alert(1)\">"},
      {"<a href=\"/s?q={{.}}\">",
       "<a href=\"/s?q=%3Cscript%3Ealert%28%22x%26y%22%29%3C%2Fscript%3E%27%20javascript%3A"
       "alert%281%29\">"},
      {"<img data-src=\"/i#{{.}}\">",
       "<img data-src=\"/i#%3Cscript%3Ealert%28%22x%26y%22%29%3C%2Fscript%3E%27%20javascript%3A"
       "alert%281%29\">"},
      {"<button onclick=\"f({{.}})\">",
       "<button onclick=\"f(&#34;\\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/"
       "script\\u003e\\u0027 javascript:alert(1)&#34;)\">"},
      {"<button onclick='f(\"{{.}}\")'>",
       "<button onclick='f(\"\\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/"
       "script\\u003e\\u0027 javascript:alert(1)\")'>"},
      {"<script>var x = {{.}};</script>",
       "<script>var x = \"\\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/script"
       "\\u003e\\u0027 javascript:alert(1)\";</script>"},
      {"<script>var x = '{{.}}';</script>",
       "<script>var x = '\\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/script"
       "\\u003e\\u0027 javascript:alert(1)';</script>"},
      {"<script>var x = `a ${y} {{.}}`;</script>",
       "<script>var x = `a ${y} \\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/"
       "script\\u003e\\u0027 javascript:alert(1)`;</script>"},
      {"<script>var r = /{{.}}/;</script>",
       "<script>var r = /\\u003cscript\\u003ealert\\(\\u0022x\\u0026y\\u0022\\)\\u003c\\/"
       "script\\u003e\\u0027 javascript:alert\\(1\\)/;</script>"},
      {"<script>var a = 1; // {{.}}\n</script>", "<script>var a = 1; // \n</script>"},
      {"<script>/* {{.}} */</script>", "<script>/*  */</script>"},
      {"<style>p { color: {{.}} }</style>", "<style>p { color: unsafe }</style>"},
      {"<p style=\"color: {{.}}\">", "<p style=\"color: unsafe\">"},
      {"<style>p { content: \"{{.}}\" }</style>",
       "<style>p { content: \"\\3cscript\\3e alert\\28\\22x\\26y\\22\\29\\3c\\2fscript\\3e"
       "\\27  javascript\\3a alert\\28 1\\29 \" }</style>"},
      {"<style>p { background: url({{.}}) }</style>",
       "<style>p { background: url(%3Cscript%3Ealert%28%22x&y%22%29%3C/script%3E%27%20"
       "javascript:alert%281%29) }</style>"},
      {"<p style=\"background: url('/i?{{.}}')\">",
       "<p style=\"background: url('/i?%3Cscript%3Ealert%28%22x%26y%22%29%3C%2Fscript%3E"
       "%27%20javascript%3Aalert%281%29')\">"},
      {"a<!-- {{.}} -->b", "ab"},
      {"<!DOCTYPE html>{{.}}",
       "<!DOCTYPE html>&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; "
       "javascript:alert(1)"},
  };
  CheckAll(kCases, std::size(kCases), Value::Borrowed(kHostile));
}

TEST(EscapeTest, SafeValuesPass) {
  // Each row has its own data, so CheckAll does not fit. The same "javascript:alert(1)" gives
  // "#unsafe" at the start of a URL but passes after "/", because the URL part is then kPreQuery
  // and the chain has no kUrlFilter. An empty value in a regular expression becomes "(?:)", since
  // "//" would start a line comment.
  const struct {
    std::string_view text;
    std::string_view data;
    std::string_view out;
  } kCases[] = {
      {"<input {{.}}>", "checked", "<input checked>"},
      {"<input {{.}}>", "onclick", "<input unsafe>"},
      {"<a href=\"{{.}}\">", "javascript:alert(1)", "<a href=\"#unsafe\">"},
      {"<a href=\"{{.}}\">", " JAVASCRIPT:alert(1)", "<a href=\"#unsafe\">"},
      {"<a href=\"{{.}}\">", "https://example.com/a?b=c&d",
       "<a href=\"https://example.com/a?b=c&amp;d\">"},
      {"<a href=\"{{.}}\">", "mailto:me@example.com", "<a href=\"mailto:me@example.com\">"},
      {"<a href=\"/{{.}}\">", "javascript:alert(1)", "<a href=\"/javascript:alert(1)\">"},
      {"<p style=\"color: {{.}}\">", "#ff0000", "<p style=\"color: #ff0000\">"},
      {"<style>p { width: {{.}} }</style>", "10.5%", "<style>p { width: 10.5% }</style>"},
      {"<script>x = /{{.}}/</script>", "", "<script>x = /(?:)/</script>"},
  };
  for (const auto& tc : kCases) {
    Rendered r = Render(tc.text, Value::Borrowed(tc.data));
    EXPECT_EQ(r.error, "") << tc.text;
    EXPECT_EQ(r.out, tc.out) << tc.text;
  }
}

TEST(EscapeTest, JavaScriptValuesByKind) {
  // A negative number gets a space in front, hence the two spaces before -2; this keeps a minus
  // sign in the template from joining it into "--". In the last row the "/" after the value must
  // be read as a division, which relies on AfterValue moving the context on past the inserted
  // value.
  const Case kCases[] = {
      {"<script>a = {{1}}; b = {{-2}}; c = {{1.5}}; d = {{true}}; e = {{\"s\"}};</script>",
       "<script>a = 1; b =  -2; c = 1.5; d = true; e = \"s\";</script>"},
      {"<script>d = {{.}};</script>", "<script>d = {};</script>"},
      {"<script>x = 1 / {{2}} / 3;</script>", "<script>x = 1 / 2 / 3;</script>"},
  };
  CheckAll(kCases, std::size(kCases), Value::Record());
  // ApplyEscapers tests for kJsValue before it looks at the kind of the value, so nil reaches
  // AppendJsValue and is written as null. In a chain that starts with another escaper, nil is
  // treated as empty text.
  Rendered r = Render("<script>n = {{.}};</script>", Value());
  EXPECT_EQ(r.out, "<script>n = null;</script>");
}

TEST(EscapeTest, CommentsAreRemoved) {
  // Comments are dropped only from HTML text; in a script or an attribute the same characters are
  // content and stay. In the last row "c" is used both ways in one preparation. The attribute call
  // gets a copy, and that copy still has the comment because rewritten texts are only stored in
  // Commit.
  const Case kCases[] = {
      {"a<!-- x -->b<!---->c", "abc"},
      {"a<!-- {{if .}}x{{end}} -->b", "ab"},
      {"<script>a = 1 <!-- x --></script>", "<script>a = 1 <!-- x --></script>"},
      {"<p title=\"<!-- x -->\">", "<p title=\"<!-- x -->\">"},
      {"{{define \"c\"}}<!--x-->y{{end}}{{template \"c\"}}<p title=\"{{template \"c\"}}\">",
       "y<p title=\"<!--x-->y\">"},
  };
  // With true as data the {{if}} inside the comment is taken, so its "x" would show up if only the
  // text around the action were removed.
  CheckAll(kCases, std::size(kCases), Value::Bool(true));
}

TEST(EscapeTest, CallsFollowTheCallersContext) {
  // In the first row "v" is called from four contexts. The call from HTML text uses the tree
  // itself and the other three use copies named after their contexts, so "a<b'" comes out as
  // "a&lt;b&#39;" in text, "a%3Cb%27" in the query and a quoted string in the script. In the last
  // row the literal "red" passes the CSS filter, while "a<b'" becomes "unsafe".
  const Case kCases[] = {
      {"{{define \"v\"}}{{.}}{{end}}"
       "{{template \"v\" .}}|<a title=\"{{template \"v\" .}}\">|<a href=\"/?q={{template \"v\" "
       ".}}\">|<script>x = {{template \"v\" .}}</script>",
       "a&lt;b&#39;|<a title=\"a&lt;b&#39;\">|<a href=\"/?q=a%3Cb%27\">|<script>x = "
       "\"a\\u003cb\\u0027\"</script>"},
      // A callee may end inside a tag; the caller goes on from there.
      {"{{define \"open\"}}<a href=\"{{end}}{{template \"open\"}}{{.}}\">x</a>",
       "<a href=\"a%3Cb&#39;\">x</a>"},
      {"{{define \"attrs\"}} class=\"c\" title={{end}}<p{{template \"attrs\"}}{{.}}>",
       "<p class=\"c\" title=a&lt;b&#39;>"},
      {"{{block \"b\" .}}<i>{{.}}</i>{{end}}<b title=\"{{template \"b\" .}}\">",
       "<i>a&lt;b&#39;</i><b title=\"<i>a&lt;b&#39;</i>\">"},
      // In a script: in code, inside a string, and a callee that opens the
      // string its caller fills.
      {"{{define \"v\"}}{{.}}{{end}}{{define \"q\"}}'{{end}}"
       "<script>a = {{template \"v\" .}}; b = '{{template \"v\" .}}'; c = {{template \"q\"}}{{.}}';"
       "</script>",
       "<script>a = \"a\\u003cb\\u0027\"; b = 'a\\u003cb\\u0027'; c = "
       "'a\\u003cb\\u0027';</script>"},
      {"{{define \"h\"}}f({{.}}){{end}}<button onclick=\"{{template \"h\" .}}\">",
       "<button onclick=\"f(&#34;a\\u003cb\\u0027&#34;)\">"},
      {"{{define \"s\"}}color: {{.}}{{end}}<p style=\"{{template \"s\" \"red\"}}\">"
       "<style>p { {{template \"s\" .}} }</style>",
       "<p style=\"color: red\"><style>p { color: unsafe }</style>"},
  };
  CheckAll(kCases, std::size(kCases), Value::Borrowed("a<b'"));
}

TEST(EscapeTest, BranchesAndRanges) {
  // Branches need not end in equal contexts, only in ones that Join accepts: in the first row one
  // path ends in an attribute name and the other in the tag. A branch that ends in {{break}} or
  // {{continue}} is dead, and JoinAt then takes the other flow alone. In the {{break}} row the
  // first iteration prints "<b></b>" and the second stops after "<b>".
  const Case kCases[] = {
      {"<input {{if .}}checked{{end}}>", "<input checked>"},
      {"<a href=\"{{if .}}/x{{else}}/y{{end}}/{{.}}\">", "<a href=\"/x/true\">"},
      {"{{range 3}}<li>{{.}}</li>{{end}}", "<li>0</li><li>1</li><li>2</li>"},
      {"{{range 2}}<a href=\"/{{.}}\">{{end}}", "<a href=\"/0\"><a href=\"/1\">"},
      {"{{range 3}}{{if eq . 1}}{{continue}}{{end}}<i>{{.}}</i>{{end}}", "<i>0</i><i>2</i>"},
      {"{{range 3}}<b>{{if eq . 1}}{{break}}{{end}}</b>{{end}}", "<b></b><b>"},
      {"{{with .}}<p title=\"{{.}}\">{{else}}<p>{{end}}", "<p title=\"true\">"},
  };
  CheckAll(kCases, std::size(kCases), Value::Bool(true));
}

// Each preparation failure, and that the same failure comes back on the next
// render without a second preparation.
TEST(EscapeTest, PreparationFailuresAreKept) {
  const Case kCases[] = {
      {"{{template \"missing\"}}", "template: t.html:1: no such template \"missing\""},
      {"<a href=\"{{if .}}/x?{{else}}/y#{{end}}{{\"v\"}}\">",
       "template: t.html:1: {{\"v\"}}: a value lands in an ambiguous part of a URL (the "
       "branches before it end in different parts)"},
      {"<a href=\"{{if .}}/x{{else}}/y?{{end}}{{.}}\">",
       "template: t.html:1: {{.}}: a value lands in an ambiguous part of a URL (the branches "
       "before it end in different parts)"},
      {"\n{{if .}}<a href=\"{{end}}x\">",
       "template: t.html:2: the branches of {{if}} end in different contexts: a URL in an "
       "attribute value (at its start) and HTML text"},
      {"{{range 2}}<p>{{end}}", ""},
      {"{{range 2}}<a title=\"{{end}}\">",
       "template: t.html:1: the start and the end of a {{range}} body end in different "
       "contexts: HTML text and an attribute value"},
      {"<a href=\"x",
       "template: t.html:1: \"t.html\" ends in a URL in an attribute value (in "
       "its path), not in HTML text"},
      {"<p>\n<script>x = 1",
       "template: t.html:2: \"t.html\" ends in JavaScript code in a script element, not in "
       "HTML text"},
      {"<!-- x", "template: t.html:1: \"t.html\" ends in an HTML comment, not in HTML text"},
      {"<a", "template: t.html:1: \"t.html\" ends in a tag name, not in HTML text"},
      {"<{{.}}>", "template: t.html:1: {{.}}: a value right after \"<\" would be a tag name"},
      {"<a{{.}}>", "template: t.html:1: {{.}}: a value inside a tag name has no safe escaping"},
      {"<a b{{.}}>",
       "template: t.html:1: {{.}}: a value inside an attribute name has no safe escaping"},
      {"<a {{.}}{{.}}>",
       "template: t.html:1: {{.}}: a value inside an attribute name has no safe escaping"},
      {"<script>{{if .}}x{{else}}y = {{end}}/ 2</script>",
       "template: t.html:1: '/' could start a division or a regular expression"},
      {"<script>{{if .}}a{{else}}({{end}}/{{.}}/</script>",
       "template: t.html:1: {{.}}: '/' could start a division or a regular expression"},
      {"<script>x = '\n'</script>", "template: t.html:1: line break inside a JavaScript string"},
      {"<script>x</scri{{.}}", "template: t.html:1: {{.}}: a value right after part of an end tag"},
      {"<input {{if .}}o{{end}}nclick=\"x\">",
       "template: t.html:1: attribute name split by an action"},
      {"<input {{if .}}title{{end}}=\"{{.}}\">",
       "template: t.html:1: value for an attribute that only some branches write"},
  };
  for (const Case& tc : kCases) {
    // One Set serves both renders, unlike in Render, because the kept outcome belongs to the Set.
    Set set;
    // Every text here must parse, so that the error compared below can only come from Execute.
    ASSERT_TRUE(set.AddFile("t.html", tc.text).ok()) << tc.text;
    std::string out;
    Error first = set.Execute(out, "t.html", Value::Bool(true));
    if (tc.out.empty()) {
      EXPECT_TRUE(first.ok()) << tc.text << ": " << first.Text();
      continue;
    }
    EXPECT_EQ(first.Text(), tc.out) << tc.text;
    out.clear();
    Error second = set.Execute(out, "t.html", Value::Bool(true));
    EXPECT_EQ(second.Text(), tc.out) << tc.text;
    // Preparation comes before execution, so a failed one must leave the output untouched.
    EXPECT_EQ(out, "");
  }
}

// Only Run requires the end to be HTML text, and only for the rendered template. A callee may end
// anywhere, since EscapeTree just hands its end context to the caller.
TEST(EscapeTest, CalleeEndingElsewhereFailsWhenRenderedItself) {
  Set set;
  ASSERT_TRUE(set.AddFile("t.html",
                          "{{define \"open\"}}<a href=\"{{end}}"
                          "{{define \"page\"}}{{template \"open\"}}/x\">{{end}}")
                  .ok());
  std::string out;
  // Rendering "page" also finishes "open", which is called in HTML text and so is escaped in its
  // own tree, with its end context packed into escape.data.
  EXPECT_TRUE(set.Execute(out, "page", Value()).ok());
  EXPECT_EQ(out, "<a href=\"/x\">");
  out.clear();
  // "open" is already done, so it is not walked again: its end is unpacked from escape.data, and
  // Run rejects it.
  Error err = set.Execute(out, "open", Value());
  EXPECT_EQ(err.Text(),
            "template: t.html:1: \"open\" ends in a URL in an attribute value (at its start), not "
            "in HTML text");
  // The page still renders.
  out.clear();
  EXPECT_TRUE(set.Execute(out, "page", Value()).ok());
}

TEST(EscapeTest, TemplatePreparedForTextStaysUsableInOtherContexts) {
  // "c" is prepared as a page first (its comment removed), then called from
  // an attribute by a template prepared later: the attribute keeps the text.
  Set set;
  ASSERT_TRUE(set.AddFile("t.html",
                          "{{define \"c\"}}<!--x-->{{.}}{{end}}"
                          "{{define \"p\"}}<p title=\"{{template \"c\" .}}\">{{end}}")
                  .ok());
  std::string out;
  // Commit stores an unescaped copy of "c" before it removes the comment from the nodes.
  ASSERT_TRUE(set.Execute(out, "c", Value::Borrowed("\"")).ok());
  EXPECT_EQ(out, "&#34;");
  out.clear();
  // The attribute needs another copy of "c", and since "c" is done, TreeFor makes it from the
  // stored unescaped copy. Copying the finished tree would lose "<!--x-->".
  ASSERT_TRUE(set.Execute(out, "p", Value::Borrowed("\"")).ok());
  EXPECT_EQ(out, "<p title=\"<!--x-->&#34;\">");
}

TEST(EscapeTest, SelfCallingTemplatesTerminate) {
  // A self-call is first assumed to end where the template starts. The row with "<i>" and "<b>"
  // ends in HTML text as assumed, so one round is enough. In the last row the body ends inside the
  // "<p" tag, so the second round assumes that, and the {{if}} then has one path in the tag and
  // the other in HTML text.
  const struct {
    std::string_view text;
    std::string_view name;
    bool prepares;
  } kCases[] = {
      {"{{define \"a\"}}{{template \"a\"}}{{end}}", "a", true},
      {"{{define \"a\"}}<b>{{if .}}{{template \"a\"}}{{end}}</b>{{end}}", "a", true},
      {"{{define \"a\"}}<a href=\"{{template \"a\"}}{{end}}", "a", false},
      {"{{define \"a\"}}<i>{{template \"b\" .}}</i>{{end}}"
       "{{define \"b\"}}{{if .}}{{template \"a\"}}{{end}}{{end}}",
       "a", true},
      {"{{define \"a\"}}{{if .}}<i>{{template \"a\"}}{{else}}<b>{{end}}{{end}}", "a", true},
      {"{{define \"a\"}}<a title=\"{{template \"a\"}}{{end}}", "a", false},
      {"{{define \"a\"}}{{if .}}{{template \"a\"}}{{end}}<p title=\"x\"{{end}}", "a", false},
  };
  for (const auto& tc : kCases) {
    Set set;
    ASSERT_TRUE(set.AddFile("t.html", tc.text).ok()) << tc.text;
    std::string out;
    // With nil data the guarded calls do not run, yet preparation still walks both paths of each
    // {{if}}.
    Error err = set.Execute(out, tc.name, Value());
    if (tc.prepares) {
      // Preparation passes; an endless self-call then ends in the engine's
      // execution limit, a call guarded by the data just stops.
      EXPECT_EQ(err.Text().find("ends in"), std::string::npos) << tc.text << err.Text();
    } else {
      // Only the failure is checked, because the text depends on which round or join notices it.
      EXPECT_FALSE(err.ok()) << tc.text;
    }
  }
}

TEST(EscapeTest, DeepAndCostlyTemplatesFailInsteadOfHanging) {
  // Range bodies that end elsewhere than they start are walked again from
  // the joined context; nesting them stays cheap.
  std::string nested = "<script>";
  // If each level doubled the walks of the one inside it, 40 levels would need about 2^40 visits,
  // far over kMaxWork (1048576). Once the inner ranges start from the joined context, the ranges
  // around them end where they start and need no second walk. With {{range 0}} nothing is printed.
  for (int i = 0; i < 40; ++i) nested += "{{range 0}}";
  nested += "x";
  for (int i = 0; i < 40; ++i) nested += "{{end}}";
  nested += "</script>";
  Rendered r = Render(nested, Value());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "<script></script>");

  // A chain of templates each calling the next.
  std::string chain;
  // Each call takes two steps of kMaxDepth, one in EscapeTree and one in Walk. With a limit of
  // 200, t99 uses steps 199 and 200, and the call of t100 is the first to fail.
  for (int i = 0; i < 300; ++i) {
    chain += "{{define \"t" + std::to_string(i) + "\"}}<a title=\"{{template \"t" +
             std::to_string(i + 1) + "\"}}\">{{end}}";
  }
  // Closes the chain, as t299 calls t300.
  chain += "{{define \"t300\"}}x{{end}}";
  r = Render(chain, Value(), "t0");
  EXPECT_NE(r.error.find("too deeply"), std::string::npos) << r.error;
}

TEST(EscapeTest, CopiesForOtherContextsAreNotTemplatesOfTheSet) {
  Set set;
  ASSERT_TRUE(
      set.AddFile("t.html", "{{define \"v\"}}{{.}}{{end}}<a title=\"{{template \"v\"}}\">").ok());
  std::string out;
  // The call inside the attribute makes the pass add a copy of "v" to the set's trees, named "v",
  // a unit separator and the packed context in hex.
  ASSERT_TRUE(set.Execute(out, "t.html", Value()).ok());
  EXPECT_TRUE(set.Has("v"));
  // The escape \x1f ends before "p" because "p" is no hex digit. A tag starting with 0-9 or a-f
  // would be read as part of the escape and would need a split literal.
  EXPECT_FALSE(set.Has("v\x1fpristine"));
  out.clear();
  // The error must read the same as for a name that was never defined.
  EXPECT_EQ(set.Execute(out, "v\x1fpristine", Value()).Text(),
            "template: \"v\x1fpristine\" is undefined");
}

TEST(EscapeTest, ContextsPackAndUnpack) {
  // The texts end in places that fill different fields: a URL query in a quoted attribute, braces
  // inside a template literal, a CSS URL in a style attribute, part of an end tag, and an
  // attribute name without its value. A field left out of PackContext or UnpackContext would come
  // back as its default and break the equality.
  const std::string_view kTexts[] = {
      "",      "<a href=\"/x?", "<script>`${ {", "<p style='background: url(\"", "<script>x</scr",
      "<a b ",
  };
  for (std::string_view text : kTexts) {
    // A text added here must not end in kError, which PackContext does not accept.
    Context c = Transition(Context(), text).context;
    EXPECT_EQ(UnpackContext(PackContext(c)), c) << text;
  }
}

}  // namespace
}  // namespace porch::tmpl
