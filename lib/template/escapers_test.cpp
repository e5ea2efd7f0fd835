/*
 * Feeds fixed inputs to the escapers and compares the text they append, byte for byte, with the
 * expected strings. One test passes bytes to AppendEscaped with a chosen escaper, which reaches
 * the filters and the escaping tables by the same call. The other passes Value objects to
 * AppendJsValue, where the kind decides the form of the literal. Rows share no state, since each
 * one writes to its own buffer, so they can be added or reordered freely.
 */
#include "lib/template/escapers.h"

#include <gtest/gtest.h>

namespace porch::tmpl {
namespace {

// Mixes markup, both quotes, an ampersand, parentheses, a space and a script URL, so one input
// shows how the escapers differ. The URL filter passes it unchanged: the first of ":/?#" in it is
// the "/" of "</script>", so the later colon ends no scheme. Changing this text means changing the
// expected strings that spell out its escaped form.
constexpr std::string_view kHostile = "<script>alert(\"x&y\")</script>' javascript:alert(1)";

struct Case {
  Escaper escaper;
  // An input with a zero byte needs an explicit length, as in the "a\0b" row, because a view made
  // from a plain literal stops at the first zero.
  std::string_view in;
  std::string_view out;
};

TEST(EscapersTest, Table) {
  // In the CSS rows a space ends an escape only where needed: "\3c" before "s" has none, "\3e "
  // before "a" has one because "a" is a hex digit, and "\27" before a space gives two, the
  // terminator and the original.
  const Case kCases[] = {
      {Escaper::kHtml, kHostile,
       "&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39; javascript:alert(1)"},
      {Escaper::kHtml, std::string_view("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {Escaper::kHtml, "plain text", "plain text"},
      {Escaper::kRcdata, "</title>", "&lt;/title&gt;"},
      {Escaper::kAttrQuoted, "\"'&", "&#34;&#39;&amp;"},
      {Escaper::kAttrUnquoted, kHostile,
       "&lt;script&gt;alert(&#34;x&amp;y&#34;)&lt;/script&gt;&#39;&#32;javascript:alert(1)"},
      {Escaper::kAttrUnquoted, "a=b\tc\nd`e\rf\fg", "a&#61;b&#9;c&#10;d&#96;e&#13;f&#12;g"},
      {Escaper::kAttrName, kHostile, "unsafe"},
      {Escaper::kAttrName, "checked", "checked"},
      {Escaper::kAttrName, "data-x1", "data-x1"},
      {Escaper::kAttrName, "onclick", "unsafe"},
      {Escaper::kAttrName, "STYLE", "unsafe"},
      {Escaper::kAttrName, "href", "unsafe"},
      {Escaper::kAttrName, "data-src", "unsafe"},
      {Escaper::kAttrName, "a b", "unsafe"},
      {Escaper::kAttrName, "", "unsafe"},
      {Escaper::kUrlFilter, kHostile, kHostile},
      {Escaper::kUrlFilter, "javascript:alert(1)", "#unsafe"},
      {Escaper::kUrlFilter, " \t\x01JavaScript:alert(1)", "#unsafe"},
      {Escaper::kUrlFilter, "jav\nascript:alert(1)", "#unsafe"},
      {Escaper::kUrlFilter, "data:text/html,x", "#unsafe"},
      {Escaper::kUrlFilter, "HTTPS://example.com/", "HTTPS://example.com/"},
      {Escaper::kUrlFilter, "http://a", "http://a"},
      {Escaper::kUrlFilter, "mailto:a@b.c", "mailto:a@b.c"},
      // A scheme that only begins like an allowed one is another scheme.
      {Escaper::kUrlFilter, "httpx://example.com/", "#unsafe"},
      {Escaper::kUrlFilter, "https+evil:x", "#unsafe"},
      {Escaper::kUrlFilter, "mailtox:a@b.c", "#unsafe"},
      {Escaper::kUrlFilter, "htt:x", "#unsafe"},
      {Escaper::kUrlFilter, "/x:y", "/x:y"},
      {Escaper::kUrlFilter, "x?a:b", "x?a:b"},
      {Escaper::kUrlFilter, "", ""},
      {Escaper::kUrlNormalise, kHostile,
       "%3Cscript%3Ealert(%22x&y%22)%3C/script%3E'%20javascript:alert(1)"},
      {Escaper::kUrlNormalise, "/a b/%41%zz\xC3\xA9", "/a%20b/%41%25zz%C3%A9"},
      {Escaper::kCssUrlNormalise, kHostile,
       "%3Cscript%3Ealert%28%22x&y%22%29%3C/script%3E%27%20javascript:alert%281%29"},
      {Escaper::kUrlQuery, kHostile,
       "%3Cscript%3Ealert%28%22x%26y%22%29%3C%2Fscript%3E%27%20javascript%3Aalert%281%29"},
      {Escaper::kUrlQuery, "a-b_c.d~e", "a-b_c.d~e"},
      {Escaper::kJsString, kHostile,
       "\\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/script\\u003e\\u0027 "
       "javascript:alert(1)"},
      {Escaper::kJsString, "a\\b\nc\x01`${}\xE2\x80\xA8\xE2\x80\xA9",
       "a\\\\b\\nc\\u0001\\u0060\\u0024\\u007b}\\u2028\\u2029"},
      {Escaper::kJsRegexp, kHostile,
       "\\u003cscript\\u003ealert\\(\\u0022x\\u0026y\\u0022\\)\\u003c\\/script\\u003e\\u0027 "
       "javascript:alert\\(1\\)"},
      {Escaper::kJsRegexp, "a.b*c", "a\\.b\\*c"},
      {Escaper::kJsRegexp, "1;location=name", "1\\u003blocation\\u003dname"},
      {Escaper::kJsRegexp, "", "(?:)"},
      {Escaper::kCssValue, kHostile, "unsafe"},
      {Escaper::kCssValue, "10px", "10px"},
      {Escaper::kCssValue, "#fff", "#fff"},
      {Escaper::kCssValue, "red !important", "red !important"},
      {Escaper::kCssValue, "expression(alert(1))", "unsafe"},
      {Escaper::kCssValue, "a;b", "unsafe"},
      {Escaper::kCssString, kHostile,
       "\\3cscript\\3e alert\\28\\22x\\26y\\22\\29\\3c\\2fscript\\3e\\27  javascript\\3a "
       "alert\\28 1\\29 "},
      {Escaper::kCssString, "a\nb", "a\\a b"},
      {Escaper::kComment, kHostile, ""},
  };
  for (const Case& tc : kCases) {
    // The buffer starts non-empty to check that escapers append and leave earlier text alone.
    std::string out = "pre:";
    AppendEscaped(tc.escaper, tc.in, out);
    // A mismatch does not stop the loop, so the escaper's name and the input are printed to
    // identify the failing row.
    EXPECT_EQ(out, "pre:" + std::string(tc.out)) << EscaperName(tc.escaper) << " of " << tc.in;
  }
}

TEST(EscapersTest, JsValueByKind) {
  // Negative numbers expect their leading space even at the start of the output, since
  // AppendJsValue does not look at what precedes them. The list row checks the recursion: its
  // elements come out as 1, "a" and null, with commas only between them.
  const struct {
    Value v;
    std::string_view out;
  } kCases[] = {
      {Value::Borrowed(kHostile),
       "\"\\u003cscript\\u003ealert(\\u0022x\\u0026y\\u0022)\\u003c\\/script\\u003e\\u0027 "
       "javascript:alert(1)\""},
      {Value::String(""), "\"\""},
      {Value::Int(42), "42"},
      {Value::Int(-3), " -3"},
      {Value::Float(1.5), "1.5"},
      {Value::Float(-0.25), " -0.25"},
      {Value::Float(1e21), "1e+21"},
      {Value::Bool(true), "true"},
      {Value::Bool(false), "false"},
      {Value(), "null"},
      {Value::Record(), "{}"},
      {Value::List({Value::Int(1), Value::String("a"), Value()}), "[1,\"a\",null]"},
      {Value::List({}), "[]"},
  };
  for (const auto& tc : kCases) {
    std::string out;
    AppendJsValue(tc.v, out);
    EXPECT_EQ(out, tc.out);
  }
}

}  // namespace
}  // namespace porch::tmpl
