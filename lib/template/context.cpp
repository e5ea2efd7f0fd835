// The context as a value: equality, the joins of branches, the steps a
// printed value takes, the words for messages and the kinds of attributes.
// The machines that carry a context through text are html_machine.cpp and
// js_css_url_machine.cpp.
#include "lib/template/context.h"

#include <iterator>

#include "lib/base/ascii.h"

namespace porch::tmpl {
namespace {

// Attributes whose whole value is a URL.
constexpr std::string_view kUrlAttrs[] = {
    "action", "archive",    "background", "cite",   "classid",  "codebase",
    "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
    "poster", "profile",    "src",        "usemap", "xmlns",
};
// Parts of a name that mark it as URL-valued once a "data-" prefix is gone.
constexpr std::string_view kUrlNameParts[] = {"url", "uri", "src", "href"};

// Words for each state, in State order.
constexpr std::string_view kStateWords[] = {
    "HTML text",
    "text-only content",
    "a \"<\" that may start a tag",
    "a \"</\" that may start an end tag",
    "a tag name",
    "a tag",
    "an attribute name",
    "a tag after an attribute name",
    "a tag before an attribute value",
    "an attribute value",
    "an HTML comment",
    "a markup declaration",
    "JavaScript code",
    "JavaScript code after \"/\"",
    "a double-quoted JavaScript string",
    "a single-quoted JavaScript string",
    "a JavaScript template literal",
    "a JavaScript template literal after \"$\"",
    "a JavaScript regular expression",
    "a character class of a JavaScript regular expression",
    "a JavaScript line comment",
    "a JavaScript block comment",
    "CSS code",
    "CSS code after \"/\"",
    "a double-quoted CSS string",
    "a single-quoted CSS string",
    "a CSS url()",
    "a double-quoted CSS url()",
    "a single-quoted CSS url()",
    "a CSS comment",
    "a URL",
    "an error",
};
// Describe indexes this table by the numeric value of State, so a state added without its words
// would make a lookup read past the end or print a neighbour's words. The check compares counts
// only: 32 entries against kError, which is 31, plus one. Two swapped rows would still compile.
static_assert(sizeof(kStateWords) / sizeof(kStateWords[0]) ==
              static_cast<size_t>(State::kError) + 1);

}  // namespace

// errorOffset takes no part, so two failures with the same message found at different places are
// equal. The message itself is compared as a pointer, not as text.
bool Context::operator==(const Context& o) const {
  if (state != o.state || delim != o.delim || urlPart != o.urlPart || jsCtx != o.jsCtx ||
      attr != o.attr || element != o.element || endTagPartial != o.endTagPartial ||
      tmplDepth != o.tmplDepth || error != o.error) {
    return false;
  }
  // Only open levels count. Entries from tmplDepth upward belong to no open literal, and a
  // difference there does not make two contexts unequal.
  for (int i = 0; i < tmplDepth; ++i) {
    if (braceDepth[i] != o.braceDepth[i]) return false;
  }
  return true;
}

// The pointer is stored as it is, so the text must outlive every copy of the context; a string
// literal does.
Context ErrorContext(const char* what, uint32_t offset) {
  Context c;
  c.state = State::kError;
  c.error = what;
  c.errorOffset = offset;
  return c;
}

std::string_view ElementName(Element e) {
  static constexpr std::string_view kNames[] = {"",    "script", "style",   "textarea", "title",
                                                "xmp", "iframe", "noembed", "noframes"};
  static_assert(std::size(kNames) == static_cast<size_t>(Element::kNoframes) + 1);
  return kNames[static_cast<int>(e)];
}

// Each tolerated difference is tested the same way: copy a, overwrite the tolerated fields with
// those of b, then compare with b. Equality proves that nothing else differs.
Context Join(const Context& a, const Context& b) {
  if (a == b) return a;
  // A failure inside a branch passes through with its own message; when both branches failed, that
  // of a wins.
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  Context t = a;
  t.urlPart = b.urlPart;
  if (t == b && IsUrlState(a.state)) {
    t.urlPart = UrlPart::kAmbiguous;
    return t;
  }
  // t still holds the urlPart of b from the test above. Without a fresh copy of a, a second
  // difference would slip through.
  t = a;
  t.jsCtx = b.jsCtx;
  // kJsSlash is not accepted here: its slash is already written, so differing jsCtx values there
  // end in the error below.
  if (t == b && a.state == State::kJs) {
    t.jsCtx = JsCtx::kUnknown;
    return t;
  }
  // An attribute name written in one branch only.
  auto rank = [](State s) {
    return s == State::kTag ? 1 : s == State::kAfterName ? 2 : s == State::kAttrName ? 3 : 0;
  };
  if (rank(a.state) > 0 && rank(b.state) > 0) {
    t = a;
    t.state = b.state;
    t.attr = b.attr;
    if (t == b) {
      t.state = rank(a.state) > rank(b.state) ? a.state : b.state;
      t.attr = AttrType::kJoined;
      return t;
    }
  }
  return ErrorContext("branches end in different contexts");
}

Context StartUnquotedValue(const Context& c) {
  Context v = c;
  v.delim = Delim::kSpace;
  v.urlPart = UrlPart::kNone;
  v.jsCtx = JsCtx::kRegexp;
  switch (c.attr) {
    case AttrType::kScript:
      v.state = State::kJs;
      break;
    case AttrType::kStyle:
      v.state = State::kCss;
      break;
    case AttrType::kUrl:
      v.state = State::kUrl;
      break;
    default:
      v.state = State::kAttr;
      break;
  }
  return v;
}

Context AfterValue(const Context& c) {
  Context v = c;
  switch (c.state) {
    case State::kTag:
    case State::kAfterName:
      v.state = State::kAttrName;
      v.attr = AttrType::kNone;
      break;
    case State::kBeforeValue:
      // This recurses one level only, since StartUnquotedValue does not return kBeforeValue. After
      // onclick= it gives kJs, and the second call then sets kDivOp.
      return AfterValue(StartUnquotedValue(c));
    case State::kJs:
      v.jsCtx = JsCtx::kDivOp;
      break;
    case State::kJsSlash:
      // jsCtx still tells what the pending slash met. With kRegexp it opened an expression and the
      // value is part of its body. Otherwise it is taken as a division with the value as operand,
      // so a further slash divides again.
      if (c.jsCtx == JsCtx::kRegexp) {
        v.state = State::kJsRegexp;
      } else {
        v.state = State::kJs;
        v.jsCtx = JsCtx::kDivOp;
      }
      break;
    case State::kCssSlash:
      v.state = State::kCss;
      break;
    case State::kJsTmplDollar:
      // The value now stands between the "$" and the next text, so a "{" there cannot complete a
      // "${".
      v.state = State::kJsTmplStr;
      break;
    default:
      break;
  }
  return v;
}

std::string Describe(const Context& c) {
  if (c.state == State::kError) return c.error ? c.error : "an error";
  std::string out(kStateWords[static_cast<int>(c.state)]);
  if (c.delim != Delim::kNone && c.state != State::kAttr) {
    out += " in an attribute value";
  }
  if (IsUrlState(c.state)) {
    static constexpr std::string_view kParts[] = {" (at its start)", " (in its path)",
                                                  " (in its query)", " (in its fragment)",
                                                  " (in a part that depends on a branch)"};
    out += kParts[static_cast<int>(c.urlPart)];
  }
  if (c.state == State::kJs && c.jsCtx == JsCtx::kUnknown) {
    out += " (where \"/\" could be a division or a regular expression)";
  }
  if (c.attr == AttrType::kJoined) out += " (written in only some branches)";
  if (c.element != Element::kNone) {
    // This range test relies on the order of State: kTagName through kBeforeValue must stay
    // contiguous, with no state from outside a tag among them.
    bool inTag = c.state >= State::kTagName && c.state <= State::kBeforeValue;
    if (inTag || c.delim == Delim::kNone) {
      out += inTag ? " of a " : " in a ";
      out += ElementName(c.element);
      out += " element";
    }
  }
  return out;
}

AttrType AttrTypeOf(std::string_view name) {
  if (AsciiEqualFold(name, "style")) return AttrType::kStyle;
  if (AsciiStartsWithFold(name, "on")) return AttrType::kScript;
  for (std::string_view u : kUrlAttrs) {
    if (AsciiEqualFold(name, u)) return AttrType::kUrl;
  }
  if (name.size() > 6 && AsciiStartsWithFold(name, "xmlns:")) return AttrType::kUrl;
  // The prefix is dropped after the tests for style and on..., so data-onclick is searched as
  // onclick, matches no URL part and gives kNone.
  if (name.size() > 5 && AsciiStartsWithFold(name, "data-")) name.remove_prefix(5);
  for (std::string_view part : kUrlNameParts) {
    if (AsciiContainsFold(name, part)) return AttrType::kUrl;
  }
  return AttrType::kNone;
}

}  // namespace porch::tmpl
