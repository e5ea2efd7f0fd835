/*
 * Drives template text through Transition and compares the context it ends in with the expected
 * one. Feed carries the context from piece to piece, so a row with several pieces shows what the
 * machine does when text breaks off at an action and resumes. It does not apply AfterValue at
 * those breaks; that function has its own test. Join is tested on contexts that Feed produced, so
 * their other fields are the ones the machine really sets.
 */
#include "lib/template/context.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/template/html_machine.h"

namespace porch::tmpl {
namespace {

// Runs the pieces through the machine one after another, as the escape pass
// does for text separated by actions; returns the final context and the
// written text.
Context Feed(const std::vector<std::string_view>& pieces, std::string* written = nullptr) {
  // A default Context is HTML text with nothing open, which is where each run begins.
  Context c;
  for (std::string_view p : pieces) {
    TransitionResult r = Transition(c, p);
    c = r.context;
    // r.text counts only when the machine rewrote the piece; otherwise the piece itself is what
    // gets written. The bytes are appended within the loop body because r, which owns the text,
    // ends there.
    if (written) written->append(r.rewritten ? std::string_view(r.text) : p);
  }
  return c;
}

// The defaults let rows outside attribute values and special elements name just a state. jsCtx and
// urlPart are not compared through this struct; they have tables of their own.
struct StateCase {
  std::vector<std::string_view> text;
  State state;
  Delim delim = Delim::kNone;
  Element element = Element::kNone;
};

// Several rows pin down which layer wins. A double quote closes onclick=" even with a JavaScript
// string open, and </ScRiPt > ends the script from inside a string. Character references are
// decoded before JavaScript sees them, so &quot; opens a string. In `${ {a: 1} } ` the first "}"
// closes the object, the second closes "${", and the last backtick ends the literal, which leaves
// kJs.
TEST(ContextTest, States) {
  // In the split rows an end tag may be completed across pieces: "</scr" and "ipt>" close the
  // script. With "ipts" the match fails and the bytes are code again: after x the "<" is an
  // operator, so the "/" opens a regular expression and the state is kJsRegexp.
  const StateCase kCases[] = {
      {{""}, State::kText},
      {{"<p>x</p> 1 < 2 & 3 > 2"}, State::kText},
      {{"<"}, State::kLt},
      {{"</"}, State::kLtSlash},
      {{"<a"}, State::kTagName},
      {{"<a "}, State::kTag},
      {{"<a b"}, State::kAttrName},
      {{"<a b "}, State::kAfterName},
      {{"<a b="}, State::kBeforeValue},
      {{"<a b=\"c\""}, State::kTag},
      {{"<a b=c "}, State::kTag},
      {{"<a title=\""}, State::kAttr, Delim::kDoubleQuote},
      {{"<a title='"}, State::kAttr, Delim::kSingleQuote},
      {{"<a title=x"}, State::kAttr, Delim::kSpace},
      {{"<a href=\""}, State::kUrl, Delim::kDoubleQuote},
      {{"<A HREF='"}, State::kUrl, Delim::kSingleQuote},
      {{"<img data-src=\""}, State::kUrl, Delim::kDoubleQuote},
      {{"<a onclick=\""}, State::kJs, Delim::kDoubleQuote},
      {{"<a onclick=\"x = '"}, State::kJsSqStr, Delim::kDoubleQuote},
      {{"<a onclick=\"x = &quot;"}, State::kJsDqStr, Delim::kDoubleQuote},
      {{"<a onclick=\"x = &#39;"}, State::kJsSqStr, Delim::kDoubleQuote},
      {{"<a onclick=\"x = '\">"}, State::kText},
      {{"<a style=\"color: "}, State::kCss, Delim::kDoubleQuote},
      {{"<a style=\"background: url("}, State::kCssUrl, Delim::kDoubleQuote},
      {{"<a style='background: URL(\"x"}, State::kCssDqUrl, Delim::kSingleQuote},
      {{"<script>"}, State::kJs, Delim::kNone, Element::kScript},
      {{"<SCRIPT type=\"module\">"}, State::kJs, Delim::kNone, Element::kScript},
      {{"<script>var x = \""}, State::kJsDqStr, Delim::kNone, Element::kScript},
      {{"<script>var x = `"}, State::kJsTmplStr, Delim::kNone, Element::kScript},
      {{"<script>var x = `$"}, State::kJsTmplDollar, Delim::kNone, Element::kScript},
      {{"<script>var x = `$", "{"}, State::kJs, Delim::kNone, Element::kScript},
      {{"<script>var x = `$", "x"}, State::kJsTmplStr, Delim::kNone, Element::kScript},
      {{"<script>x = /"}, State::kJsSlash, Delim::kNone, Element::kScript},
      {{"<script>x = /a[/"}, State::kJsRegexpClass, Delim::kNone, Element::kScript},
      {{"<script>x = /a[/]"}, State::kJsRegexp, Delim::kNone, Element::kScript},
      {{"<script>return /a/g.test(s) // "}, State::kJsLineComment, Delim::kNone, Element::kScript},
      {{"<script>/* a"}, State::kJsBlockComment, Delim::kNone, Element::kScript},
      {{"<script>/* a */ x = 1 / "}, State::kJs, Delim::kNone, Element::kScript},
      {{"<script>`${ {a: `"}, State::kJsTmplStr, Delim::kNone, Element::kScript},
      {{"<script>`${ {a: 1} } `"}, State::kJs, Delim::kNone, Element::kScript},
      {{"<script>x</script>"}, State::kText},
      {{"<script>x = '</ScRiPt >"}, State::kText},
      {{"<script>x = \"</scripts"}, State::kJsDqStr, Delim::kNone, Element::kScript},
      {{"<style>"}, State::kCss, Delim::kNone, Element::kStyle},
      {{"<style>p { content: \""}, State::kCssDqStr, Delim::kNone, Element::kStyle},
      {{"<style>p { background: url('"}, State::kCssSqUrl, Delim::kNone, Element::kStyle},
      {{"<style>p { background: url(x) "}, State::kCss, Delim::kNone, Element::kStyle},
      {{"<style>/* x"}, State::kCssBlockComment, Delim::kNone, Element::kStyle},
      {{"<style>p{}</style>"}, State::kText},
      {{"<title>"}, State::kRcdata, Delim::kNone, Element::kTitle},
      {{"<textarea><b>"}, State::kRcdata, Delim::kNone, Element::kTextarea},
      {{"<title>x</title>"}, State::kText},
      {{"<xmp><script>"}, State::kRcdata, Delim::kNone, Element::kXmp},
      {{"<iframe><a href=\"x"}, State::kRcdata, Delim::kNone, Element::kIframe},
      {{"<noembed><!-- </noembed>"}, State::kText},
      {{"<!-- x"}, State::kHtmlComment},
      {{"<!-- x --> <b>"}, State::kText},
      {{"<!DOCTYPE html>"}, State::kText},
      {{"<!DOCTYPE html"}, State::kBogusComment},
      {{"<?xml"}, State::kBogusComment},
      // Pieces separated by actions.
      {{"<", "script>"}, State::kJs, Delim::kNone, Element::kScript},
      {{"<", "/b>"}, State::kText},
      {{"<script>x</scr", "ipt>"}, State::kText},
      {{"<script>x<", "/script>"}, State::kText},
      {{"<script>x</script", ">"}, State::kText},
      {{"<script>x</scr", "ipts"}, State::kJsRegexp, Delim::kNone, Element::kScript},
      {{"<script>x = 1 /", "/ c"}, State::kJsLineComment, Delim::kNone, Element::kScript},
      {{"<script>x = 1 /", "* c"}, State::kJsBlockComment, Delim::kNone, Element::kScript},
      {{"<script>x = 1 /", " 2"}, State::kJs, Delim::kNone, Element::kScript},
      {{"<script>x = (", "/a"}, State::kJsRegexp, Delim::kNone, Element::kScript},
      {{"<style>a /", "* c"}, State::kCssBlockComment, Delim::kNone, Element::kStyle},
      {{"<a href=\"", "/x?", "y"}, State::kUrl, Delim::kDoubleQuote},
      {{"<a href=", "x", ">"}, State::kText},
      {{"<!-- a", " b", " --> c"}, State::kText},
      {{"<a b", "=c>"}, State::kText},
  };
  for (const StateCase& tc : kCases) {
    std::string label;
    // The bar after each piece shows in a failure message where the text was split, as in
    // "<|script>|".
    for (std::string_view p : tc.text) label.append(p).append("|");
    Context c = Feed(tc.text);
    EXPECT_EQ(c.state, tc.state) << label << " -> " << Describe(c);
    EXPECT_EQ(c.delim, tc.delim) << label;
    EXPECT_EQ(c.element, tc.element) << label;
  }
}

// The part stays kNone through leading spaces and turns to kPreQuery at the first real byte. A "?"
// after "#" belongs to the fragment, so "/x?a=#b?" ends in kFragment. The reference &#63; is a "?"
// once decoded and starts the query. The last row shows that a url() in CSS is tracked in the same
// way.
TEST(ContextTest, UrlParts) {
  const struct {
    std::string_view text;
    UrlPart part;
  } kCases[] = {
      {"<a href=\"", UrlPart::kNone},
      {"<a href=\"  ", UrlPart::kNone},
      {"<a href=\"/x", UrlPart::kPreQuery},
      {"<a href=\"/x?a=", UrlPart::kQuery},
      {"<a href=\"/x?a=#b?", UrlPart::kFragment},
      {"<a href=\"/x#", UrlPart::kFragment},
      {"<a href=\"/x&#63;", UrlPart::kQuery},
      {"<p style=\"background: url(/a?", UrlPart::kQuery},
  };
  for (const auto& tc : kCases) {
    Context c = Feed({tc.text});
    EXPECT_EQ(c.urlPart, tc.part) << tc.text;
  }
}

// The context at the end of the text says what a following "/" would be. After an operand such as
// x, f() or 1.5 it divides; after an operator or a keyword such as return it opens a regular
// expression. A keyword after a dot is a property name and counts as an operand, even with a
// newline between, while the three dots of a spread leave typeof a keyword.
TEST(ContextTest, JsSlashMeaning) {
  const struct {
    std::string_view text;
    JsCtx ctx;
  } kCases[] = {
      {"<script>", JsCtx::kRegexp},           {"<script>x", JsCtx::kDivOp},
      {"<script>x = ", JsCtx::kRegexp},       {"<script>return", JsCtx::kRegexp},
      {"<script>typeof", JsCtx::kRegexp},     {"<script>f()", JsCtx::kDivOp},
      {"<script>a[1]", JsCtx::kDivOp},        {"<script>1.5", JsCtx::kDivOp},
      {"<script>i++", JsCtx::kDivOp},         {"<script>'s'", JsCtx::kDivOp},
      {"<script>/a/i", JsCtx::kDivOp},        {"<script>a = b / c", JsCtx::kDivOp},
      {"<script>{}", JsCtx::kRegexp},         {"<script>a.", JsCtx::kRegexp},
      {"<script>x.return", JsCtx::kDivOp},    {"<script>x .\n typeof", JsCtx::kDivOp},
      {"<script>[...typeof", JsCtx::kRegexp},
  };
  for (const auto& tc : kCases) {
    Context c = Feed({tc.text});
    // jsCtx answers the question only in plain code, so the state is checked as well. For "/a/i"
    // this also shows that the expression was closed.
    EXPECT_EQ(c.state, State::kJs) << tc.text;
    EXPECT_EQ(c.jsCtx, tc.ctx) << tc.text;
  }
}

// Many rows break a token at an action in a place where the machine gives up: within a tag name,
// an attribute name, a character reference, or after a backslash in a string. Others put a raw
// newline in a string or regular expression. The row of nested literals opens five "${" levels,
// one more than kMaxTemplateLiteralDepth, which is 4.
TEST(ContextTest, ErrorsInText) {
  const std::vector<std::string_view> kCases[] = {
      {"<scr", "ipt>"},
      {"<a o", "nclick=x>"},
      {"<script>'a\nb'"},
      {"<script>x = /a\n/"},
      {"<style>p { content: \"a\n\" }"},
      {"<script>'a\\", "b'"},
      {"<", "!-- x -->"},
      {"<!", "-- x -->"},
      {"<script>`${`${`${`${`${"},
      {"<a onclick=\"x = &quo", "t;\">"},
      {"<a style=\"content: &#3", "4;\">"},
  };
  for (const auto& pieces : kCases) {
    Context c = Feed(pieces);
    EXPECT_EQ(c.state, State::kError) << pieces[0];
    // Describe prints this pointer; without it a message would say no more than "an error".
    EXPECT_NE(c.error, nullptr);
  }
}

TEST(ContextTest, UnknownSlashIsAnError) {
  // After the operand x a slash divides, while after "=" it opens a regular expression. The two
  // contexts differ in jsCtx alone, which Join accepts in kJs.
  Context div = Feed({"<script>x"});
  Context re = Feed({"<script>x ="});
  Context joined = Join(div, re);
  // The checks below continue from this context and would mean nothing in another state, so a
  // mismatch stops the test.
  ASSERT_EQ(joined.state, State::kJs);
  EXPECT_EQ(joined.jsCtx, JsCtx::kUnknown);
  // The leading space does not settle the question, so the slash is met while its meaning is still
  // unknown.
  EXPECT_EQ(Transition(joined, " / 2").context.state, State::kError);
  // Text that settles the meaning first is fine.
  EXPECT_EQ(Transition(joined, "; x = 1 / 2").context.state, State::kJs);
}

// Comments vanish from HTML text only; in a script, a title or a quoted attribute value the same
// bytes are content and are written unchanged. A comment may span pieces, and one left open at the
// end writes nothing and leaves kHtmlComment. In the last row the "x" after "<" has begun a tag
// name, so "<!--" is part of the tag and stays.
TEST(ContextTest, CommentsAreRemovedFromText) {
  const struct {
    std::vector<std::string_view> text;
    std::string_view written;
    State state;
  } kCases[] = {
      {{"a<!-- x -->b"}, "ab", State::kText},
      {{"a<!---->b<!-- <script> -->c"}, "abc", State::kText},
      {{"<!-->b"}, "b", State::kText},
      {{"<!--->b"}, "b", State::kText},
      {{"a<!-- x --!>b"}, "ab", State::kText},
      {{"a<!-- x", " y -->z"}, "az", State::kText},
      {{"a<!-- x", " y"}, "a", State::kHtmlComment},
      {{"x --> y"}, "x --> y", State::kText},
      {{"<script><!-- x --></script>"}, "<script><!-- x --></script>", State::kText},
      {{"<title><!-- x --></title>"}, "<title><!-- x --></title>", State::kText},
      {{"<a title=\"<!-- x -->\">"}, "<a title=\"<!-- x -->\">", State::kText},
      {{"<!DOCTYPE html><!-- c -->"}, "<!DOCTYPE html>", State::kText},
      // The "<" before a removed comment meets the text after it.
      {{"<<!-- -->script>"}, "<script>", State::kJs},
      {{"<", "<!-- -->script>"}, "<script>", State::kJs},
      {{"<", "x<!-- -->script>"}, "<x<!-- -->script>", State::kText},
  };
  for (const auto& tc : kCases) {
    // Feed appends, so each row needs its own empty string.
    std::string written;
    Context c = Feed(tc.text, &written);
    EXPECT_EQ(written, tc.written) << tc.text[0];
    EXPECT_EQ(c.state, tc.state) << tc.text[0];
  }
}

TEST(ContextTest, Join) {
  Context text;
  Context tag = Feed({"<a "});
  Context name = Feed({"<a b"});
  Context after = Feed({"<a b "});
  Context urlStart = Feed({"<a href=\""});
  Context urlPath = Feed({"<a href=\"/x"});
  Context urlQuery = Feed({"<a href=\"/x?"});

  EXPECT_EQ(Join(text, text), text);
  EXPECT_EQ(Join(urlPath, urlPath), urlPath);
  // These differ in urlPart alone, kNone against kPreQuery, so the join succeeds and keeps the
  // rest of the context.
  EXPECT_EQ(Join(urlStart, urlPath).urlPart, UrlPart::kAmbiguous);
  EXPECT_EQ(Join(urlPath, urlQuery).urlPart, UrlPart::kAmbiguous);
  // HTML text has rank 0 in Join, so the rule for an extra attribute name does not apply and the
  // branches cannot be merged.
  EXPECT_EQ(Join(text, tag).state, State::kError);
  EXPECT_EQ(Join(urlPath, text).state, State::kError);

  // kTag ranks 1 and kAttrName ranks 3, so the join takes the name's state.
  Context j = Join(tag, name);
  EXPECT_EQ(j.state, State::kAttrName);
  EXPECT_EQ(j.attr, AttrType::kJoined);
  // Here the context with the name comes first; the higher rank still wins, 2 for kAfterName over
  // 1 for kTag.
  j = Join(after, tag);
  EXPECT_EQ(j.state, State::kAfterName);
  EXPECT_EQ(j.attr, AttrType::kJoined);
  // The joined name may end the tag, but may not take a value.
  EXPECT_EQ(Transition(j, ">").context.state, State::kText);
  EXPECT_EQ(Transition(j, "=\"x\">").context.state, State::kError);
}

// The rows reach kUrl by different rules: href is in the list of names, xmlns:svg matches by
// prefix, and srcset and xlink:href match because they contain "src" and "href". For data-id, "id"
// remains once the prefix is dropped and contains none of the parts.
TEST(ContextTest, AttrTypes) {
  const struct {
    std::string_view name;
    AttrType type;
  } kCases[] = {
      {"href", AttrType::kUrl},
      {"HREF", AttrType::kUrl},
      {"src", AttrType::kUrl},
      {"action", AttrType::kUrl},
      {"formaction", AttrType::kUrl},
      {"poster", AttrType::kUrl},
      {"srcset", AttrType::kUrl},
      {"data-src", AttrType::kUrl},
      {"data-image-url", AttrType::kUrl},
      {"xlink:href", AttrType::kUrl},
      {"xmlns:svg", AttrType::kUrl},
      {"onclick", AttrType::kScript},
      {"OnLoad", AttrType::kScript},
      {"style", AttrType::kStyle},
      {"STYLE", AttrType::kStyle},
      {"title", AttrType::kNone},
      {"class", AttrType::kNone},
      {"data-id", AttrType::kNone},
      {"checked", AttrType::kNone},
  };
  for (const auto& tc : kCases) EXPECT_EQ(AttrTypeOf(tc.name), tc.type) << tc.name;
}

TEST(ContextTest, AfterValue) {
  // A value written where a name may begin becomes the attribute name, so following text continues
  // from inside that name.
  EXPECT_EQ(AfterValue(Feed({"<a "})).state, State::kAttrName);
  // No quote was seen after "=", so the value is unquoted and kSpace is its delimiter; href makes
  // it a URL.
  Context v = AfterValue(Feed({"<a href="}));
  EXPECT_EQ(v.state, State::kUrl);
  EXPECT_EQ(v.delim, Delim::kSpace);
  EXPECT_EQ(AfterValue(Feed({"<script>x = "})).jsCtx, JsCtx::kDivOp);
  // The slash after "=" opened a regular expression, so the value lands in its body and the state
  // moves on from kJsSlash.
  EXPECT_EQ(AfterValue(Feed({"<script>x = /"})).state, State::kJsRegexp);
  // AfterValue leaves urlPart alone: after a value at the very start the part is still kNone, and
  // it is the following text that moves it on.
  EXPECT_EQ(AfterValue(Feed({"<a href=\""})).urlPart, UrlPart::kNone);
}

}  // namespace
}  // namespace porch::tmpl
