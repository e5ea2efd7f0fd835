// Context: where in an HTML document a byte of template output lands.
//
// The escape pass walks a template's trusted text through this machine to
// learn, for every action, the place its value will be written: HTML text, a
// start tag, an attribute value of some kind, a script or style body, a string
// or comment inside one, a URL and which part of it. A Context is a small value
// type; Transition (html_machine.h) feeds trusted text through it and Join
// merges the contexts at the end of two branches.
//
// The machine models the bytes the page will hold, which are the template
// text with its HTML comments removed; Transition therefore also returns the
// text to write in place of the original when it dropped comments.
//
// The machine is two: the HTML machine (html_machine.h) reads the markup and
// hands attribute values and the bodies of script and style elements to the
// JavaScript, CSS and URL machine (js_css_url_machine.h).
//
// Thread-safety: everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porch::tmpl {

enum class State : uint8_t {
  kText,             // HTML text
  kRcdata,           // body of title, textarea or a raw-text element
  kLt,               // text ended right after "<": a tag name may follow
  kLtSlash,          // text ended right after "</"
  kTagName,          // inside a tag name
  kTag,              // inside a tag, where an attribute name may begin
  kAttrName,         // inside an attribute name
  kAfterName,        // after an attribute name, before "=" or the next name
  kBeforeValue,      // after "=", before the value
  kAttr,             // inside a plain attribute value
  kHtmlComment,      // inside <!-- ... -->
  kBogusComment,     // inside <!...> or <?...> (a doctype, for one)
  kJs,               // JavaScript code
  kJsSlash,          // JavaScript code ended right after a "/"
  kJsDqStr,          // "..." in JavaScript
  kJsSqStr,          // '...' in JavaScript
  kJsTmplStr,        // `...` in JavaScript
  kJsTmplDollar,     // `...` ended right after a "$"
  kJsRegexp,         // /.../ in JavaScript
  kJsRegexpClass,    // [...] inside a regular expression
  kJsLineComment,    // // ... in JavaScript
  kJsBlockComment,   // /* ... */ in JavaScript
  kCss,              // CSS code
  kCssSlash,         // CSS code ended right after a "/"
  kCssDqStr,         // "..." in CSS
  kCssSqStr,         // '...' in CSS
  kCssUrl,           // url(...) without quotes
  kCssDqUrl,         // url("...")
  kCssSqUrl,         // url('...')
  kCssBlockComment,  // /* ... */ in CSS
  kUrl,              // a URL attribute value
  kError,            // no safe context: see Context::error
};

// How the attribute value being written ends.
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpace };

// Which part of a URL the next byte lands in.
// A query and a fragment take the same escaping, but a value after "?" in one
// branch and after "#" in the other is still ambiguous.
enum class UrlPart : uint8_t { kNone, kPreQuery, kQuery, kFragment, kAmbiguous };

// In JavaScript code: whether a "/" would start a regular expression or be a
// division.
enum class JsCtx : uint8_t { kRegexp, kDivOp, kUnknown };

// The kind of the attribute being written. kJoined is the name of an
// attribute that exists in only some branches of a condition: it may not take
// a value.
enum class AttrType : uint8_t { kNone, kScript, kStyle, kUrl, kJoined };

// The element whose start tag or body is being written: those whose body is
// not HTML. title and textarea hold text with character references; xmp,
// iframe, noembed and noframes hold raw text; all four are kRcdata to the
// machine (nothing inside them is markup), and values in them are escaped
// as HTML text, which is safe in both.
enum class Element : uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
  kXmp,
  kIframe,
  kNoembed,
  kNoframes,
};

// The element's tag name in lower case ("script", "title"); empty for kNone.
std::string_view ElementName(Element e);

// The deepest nesting of `...${ ... }` the machine follows.
inline constexpr int kMaxTemplateLiteralDepth = 4;

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart urlPart = UrlPart::kNone;
  JsCtx jsCtx = JsCtx::kRegexp;
  AttrType attr = AttrType::kNone;
  Element element = Element::kNone;
  // Bytes of "</name" of the current raw-text element matched at the end of
  // the text so far.
  uint8_t endTagPartial = 0;
  // Open `${` levels of JavaScript template literals, and the "{" nesting
  // inside each.
  uint8_t tmplDepth = 0;
  uint8_t braceDepth[kMaxTemplateLiteralDepth] = {};
  // In kError: a static description of the failure and the byte offset in
  // the text where it was found.
  const char* error = nullptr;
  uint32_t errorOffset = 0;

  bool operator==(const Context& o) const;
  bool operator!=(const Context& o) const { return !(*this == o); }
};

// Whether s is inside a URL: a URL attribute value or a CSS url(), quoted or
// not. Context::urlPart says where in the URL.
constexpr bool IsUrlState(State s) {
  return s == State::kUrl || s == State::kCssUrl || s == State::kCssDqUrl || s == State::kCssSqUrl;
}

// A Context in kError with the static description `what`.
Context ErrorContext(const char* what, uint32_t offset = 0);

// The context at the end of a conditional whose branches end in `a` and `b`.
// Equal contexts give themselves; URLs that differ only in their part give
// the ambiguous part; JavaScript code that differs only in what a "/" would
// mean gives kUnknown; a tag that has an extra attribute name in one branch
// gives that name with the kJoined type. Anything else gives kError.
Context Join(const Context& a, const Context& b);

// The context after a value has been inserted in `c` (a start tag gets the
// filtered attribute name; "=" starts an unquoted value; code expects an
// operator after a JavaScript value). REQUIRES: values may be inserted in c
// (see the escape pass).
Context AfterValue(const Context& c);

// The context where the unquoted value of an attribute starts, when a value
// or text begins it right after "=".
Context StartUnquotedValue(const Context& c);

// Words for the context, for messages: "HTML text", "JavaScript code in an
// attribute value", ...
std::string Describe(const Context& c);

// The kind of the attribute `name` (any case): kScript for on..., kStyle for
// style, kUrl for the URL-valued names and, after dropping a "data-" prefix,
// names that contain "url", "uri", "src" or "href"; kNone otherwise.
AttrType AttrTypeOf(std::string_view name);

}  // namespace porch::tmpl
