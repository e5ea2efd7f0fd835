// The HTML, JavaScript, CSS and URL context machine.
//
// Transition runs a loop over the text in which each step looks at the
// current state, consumes at least one byte or changes to a state that will,
// and returns the position to go on from. Attribute values and the bodies of
// script, style, title and textarea elements are first cut out of the text
// (up to their closing quote or end tag) and the piece is run through the
// inner machine for JavaScript, CSS or URLs, so the inner machine never has to
// know how the HTML around it ends.
#include "lib/template/context.h"

#include <cstring>

#include "lib/base/ascii.h"
#include "lib/base/hex.h"
#include "lib/template/literal.h"

namespace porch::tmpl {
namespace {

// The elements whose bodies are not HTML text, and the state a body starts in.
struct ElementInfo {
  std::string_view name;
  Element element;
  State bodyState;
  std::string_view endTag;  // "</name"
};
constexpr ElementInfo kElements[] = {
    {"", Element::kNone, State::kText, ""},
    {"script", Element::kScript, State::kJs, "</script"},
    {"style", Element::kStyle, State::kCss, "</style"},
    {"textarea", Element::kTextarea, State::kRcdata, "</textarea"},
    {"title", Element::kTitle, State::kRcdata, "</title"},
    {"xmp", Element::kXmp, State::kRcdata, "</xmp"},
    {"iframe", Element::kIframe, State::kRcdata, "</iframe"},
    {"noembed", Element::kNoembed, State::kRcdata, "</noembed"},
    {"noframes", Element::kNoframes, State::kRcdata, "</noframes"},
};

const ElementInfo& InfoOf(Element e) { return kElements[static_cast<int>(e)]; }

Element ElementOf(std::string_view name) {
  for (const ElementInfo& info : kElements) {
    if (!info.name.empty() && AsciiEqualFold(name, info.name)) return info.element;
  }
  return Element::kNone;
}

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
static_assert(sizeof(kStateWords) / sizeof(kStateWords[0]) ==
              static_cast<size_t>(State::kError) + 1);

// Decodes the character references of an attribute value that matter to the
// inner machines (quotes, ampersand, angle brackets, numeric references);
// other references are kept as written.
void DecodeReferences(std::string_view s, std::string& out) {
  static constexpr struct {
    std::string_view name;
    char c;
  } kNamed[] = {{"quot;", '"'}, {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"apos;", '\''}};
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::string_view rest = s.substr(i + 1);
    bool done = false;
    for (const auto& n : kNamed) {
      if (AsciiStartsWithFold(rest, n.name)) {
        out += n.c;
        i += 1 + n.name.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    if (!rest.empty() && rest[0] == '#') {
      size_t j = 1;
      bool hex = j < rest.size() && (rest[j] == 'x' || rest[j] == 'X');
      if (hex) ++j;
      uint32_t cp = 0;
      size_t digits = 0;
      for (; j < rest.size(); ++j, ++digits) {
        int d = HexDigitValue(rest[j]);
        if (d < 0 || (!hex && d > 9)) break;
        if (cp < 0x110000) cp = cp * (hex ? 16 : 10) + d;
      }
      if (digits > 0) {
        if (j < rest.size() && rest[j] == ';') ++j;
        AppendUtf8(out, cp == 0 ? 0xFFFD : cp);  // NUL is replaced too
        i += 1 + j;
        continue;
      }
    }
    out += s[i++];
  }
}

// Whether s ends in "&" and what could be the start of a character
// reference ("&", "&#3", "&quo"): text or a value after it could complete it.
bool EndsInPartialReference(std::string_view s) {
  size_t amp = s.rfind('&');
  if (amp == std::string_view::npos) return false;
  for (char c : s.substr(amp + 1)) {
    if (!IsAsciiAlnum(c) && c != '#') return false;
  }
  return true;
}

// Words that end an expression in JavaScript only to begin another: a "/"
// after them starts a regular expression.
constexpr std::string_view kRegexpKeywords[] = {
    "await",      "break", "case",   "continue", "delete", "do",     "else", "finally", "in",
    "instanceof", "new",   "return", "throw",    "try",    "typeof", "void", "yield",
};

bool IsJsIdentByte(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsCssIdentByte(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// Moves the URL part along over the bytes of s.
void UpdateUrlPart(Context& c, std::string_view s) {
  for (char ch : s) {
    if (c.urlPart == UrlPart::kFragment) return;
    if (ch == '#') {
      c.urlPart = UrlPart::kFragment;
    } else if (ch == '?' && c.urlPart != UrlPart::kQuery) {
      c.urlPart = UrlPart::kQuery;
    } else if (c.urlPart == UrlPart::kNone && !IsAsciiWhitespace(ch)) {
      c.urlPart = UrlPart::kPreQuery;
    }
  }
}

// The context after a tag's attribute value or a raw-text element ended: back
// in the tag, everything about the value forgotten.
Context InTag(Element element) {
  Context c;
  c.state = State::kTag;
  c.element = element;
  return c;
}

// The inner machine: JavaScript, CSS, URLs and the bodies that need no
// tracking. `open` says whether more text may follow s directly (s ends at the
// end of the template text rather than at a closing quote or end tag).
class Inner {
 public:
  Inner(Context& c, std::string_view s, bool open, uint32_t base)
      : c_(c), s_(s), open_(open), base_(base) {}

  void Run() {
    size_t i = 0;
    while (i < s_.size() && c_.state != State::kError) i = Step(i);
  }

 private:
  size_t Fail(const char* what, size_t at) {
    c_ = ErrorContext(what, base_ + static_cast<uint32_t>(at));
    return s_.size();
  }

  size_t Step(size_t i) {
    switch (c_.state) {
      case State::kJs:
        return Js(i);
      case State::kJsSlash:
        return JsSlash(i);
      case State::kJsDqStr:
        return JsString(i, '"');
      case State::kJsSqStr:
        return JsString(i, '\'');
      case State::kJsTmplStr:
        return JsTemplate(i);
      case State::kJsTmplDollar:
        if (s_[i] == '{') return OpenSubstitution(i + 1);
        c_.state = State::kJsTmplStr;
        return i;
      case State::kJsRegexp:
      case State::kJsRegexpClass:
        return JsRegexp(i);
      case State::kJsLineComment:
        return JsLineComment(i);
      case State::kJsBlockComment:
        return BlockComment(i, State::kJs);
      case State::kCss:
        return Css(i);
      case State::kCssSlash:
        return CssSlash(i);
      case State::kCssDqStr:
        return CssString(i, '"', State::kCss);
      case State::kCssSqStr:
        return CssString(i, '\'', State::kCss);
      case State::kCssUrl:
        return CssUrl(i);
      case State::kCssDqUrl:
        return CssString(i, '"', State::kCss);
      case State::kCssSqUrl:
        return CssString(i, '\'', State::kCss);
      case State::kCssBlockComment:
        return BlockComment(i, State::kCss);
      case State::kUrl:
        UpdateUrlPart(c_, s_.substr(i));
        return s_.size();
      default:
        return s_.size();  // kAttr, kRcdata: nothing to track
    }
  }

  // A backslash at s_[i]: returns the position after what it escapes.
  size_t Escape(size_t i) {
    if (i + 1 >= s_.size()) {
      if (open_) return Fail("template text ends in a backslash inside a string", i);
      return s_.size();
    }
    if (s_[i + 1] == '\r' && i + 2 < s_.size() && s_[i + 2] == '\n') return i + 3;
    return i + 2;
  }

  size_t Js(size_t i) {
    const size_t n = s_.size();
    while (i < n) {
      char ch = s_[i];
      if (IsAsciiWhitespace(ch)) {
        ++i;
        continue;
      }
      switch (ch) {
        case '"':
          c_.state = State::kJsDqStr;
          return i + 1;
        case '\'':
          c_.state = State::kJsSqStr;
          return i + 1;
        case '`':
          c_.state = State::kJsTmplStr;
          return i + 1;
        case '/':
          if (i + 1 == n) {
            c_.state = State::kJsSlash;
            return n;
          }
          if (s_[i + 1] == '/') {
            c_.state = State::kJsLineComment;
            return i + 2;
          }
          if (s_[i + 1] == '*') {
            c_.state = State::kJsBlockComment;
            return i + 2;
          }
          return JsSlashMeaning(i + 1, i);
        case ')':
        case ']':
          c_.jsCtx = JsCtx::kDivOp;
          ++i;
          continue;
        case '{':
          if (c_.tmplDepth > 0) ++c_.braceDepth[c_.tmplDepth - 1];
          c_.jsCtx = JsCtx::kRegexp;
          ++i;
          continue;
        case '}':
          if (c_.tmplDepth > 0) {
            uint8_t& depth = c_.braceDepth[c_.tmplDepth - 1];
            if (depth == 0) {
              --c_.tmplDepth;
              c_.state = State::kJsTmplStr;
              c_.jsCtx = JsCtx::kRegexp;
              return i + 1;
            }
            --depth;
          }
          c_.jsCtx = JsCtx::kRegexp;
          ++i;
          continue;
        case '+':
        case '-':
          if (i + 1 < n && s_[i + 1] == ch) {
            c_.jsCtx = JsCtx::kDivOp;
            i += 2;
          } else {
            c_.jsCtx = JsCtx::kRegexp;
            ++i;
          }
          continue;
        case '.':
          if (i + 1 < n && IsAsciiDigit(s_[i + 1])) break;  // a number
          c_.jsCtx = JsCtx::kRegexp;
          ++i;
          continue;
        default:
          break;
      }
      if (IsAsciiDigit(ch) || ch == '.') {
        while (i < n && (IsJsIdentByte(s_[i]) || s_[i] == '.')) ++i;
        c_.jsCtx = JsCtx::kDivOp;
        continue;
      }
      if (IsJsIdentByte(ch) || ch == '\\') {
        size_t start = i;
        while (i < n && (IsJsIdentByte(s_[i]) || s_[i] == '\\')) ++i;
        std::string_view word = s_.substr(start, i - start);
        c_.jsCtx = JsCtx::kDivOp;
        // After a property dot (x.return, x . typeof) a keyword is just a name.
        size_t k = start;
        while (k > 0 && IsAsciiWhitespace(s_[k - 1])) --k;
        bool property = k > 0 && s_[k - 1] == '.' && !(k >= 3 && s_.substr(k - 3, 2) == "..");
        for (std::string_view kw : kRegexpKeywords) {
          if (!property && word == kw) c_.jsCtx = JsCtx::kRegexp;
        }
        continue;
      }
      c_.jsCtx = JsCtx::kRegexp;  // any other punctuator
      ++i;
    }
    return i;
  }

  // A "/" at `slash` in code, not starting a comment; `i` is the byte after.
  size_t JsSlashMeaning(size_t i, size_t slash) {
    switch (c_.jsCtx) {
      case JsCtx::kRegexp:
        c_.state = State::kJsRegexp;
        return i;
      case JsCtx::kDivOp:
        c_.state = State::kJs;
        c_.jsCtx = JsCtx::kRegexp;
        return i;
      case JsCtx::kUnknown:
        break;
    }
    return Fail("'/' could start a division or a regular expression", slash);
  }

  size_t JsSlash(size_t i) {
    if (s_[i] == '/') {
      c_.state = State::kJsLineComment;
      return i + 1;
    }
    if (s_[i] == '*') {
      c_.state = State::kJsBlockComment;
      return i + 1;
    }
    return JsSlashMeaning(i, i);
  }

  size_t JsString(size_t i, char quote) {
    for (; i < s_.size(); ++i) {
      char ch = s_[i];
      if (ch == quote) {
        c_.state = State::kJs;
        c_.jsCtx = JsCtx::kDivOp;
        return i + 1;
      }
      if (ch == '\\') {
        i = Escape(i) - 1;
      } else if (ch == '\n' || ch == '\r') {
        return Fail("line break inside a JavaScript string", i);
      }
    }
    return i;
  }

  size_t JsTemplate(size_t i) {
    for (; i < s_.size(); ++i) {
      char ch = s_[i];
      if (ch == '`') {
        c_.state = State::kJs;
        c_.jsCtx = JsCtx::kDivOp;
        return i + 1;
      }
      if (ch == '\\') {
        i = Escape(i) - 1;
      } else if (ch == '$' && i + 1 < s_.size() && s_[i + 1] == '{') {
        return OpenSubstitution(i + 2);
      } else if (ch == '$' && i + 1 == s_.size()) {
        c_.state = State::kJsTmplDollar;  // "{" may follow in the next text
        return s_.size();
      }
    }
    return i;
  }

  // After "${" in a template literal: code until the matching "}".
  size_t OpenSubstitution(size_t i) {
    if (c_.tmplDepth == kMaxTemplateLiteralDepth) {
      return Fail("JavaScript template literals nested too deeply", i);
    }
    c_.braceDepth[c_.tmplDepth++] = 0;
    c_.state = State::kJs;
    c_.jsCtx = JsCtx::kRegexp;
    return i;
  }

  size_t JsRegexp(size_t i) {
    for (; i < s_.size(); ++i) {
      char ch = s_[i];
      if (ch == '\\') {
        i = Escape(i) - 1;
      } else if (ch == '\n' || ch == '\r') {
        return Fail("line break inside a JavaScript regular expression", i);
      } else if (c_.state == State::kJsRegexpClass) {
        if (ch == ']') c_.state = State::kJsRegexp;
      } else if (ch == '[') {
        c_.state = State::kJsRegexpClass;
      } else if (ch == '/') {
        ++i;
        while (i < s_.size() && IsJsIdentByte(s_[i])) ++i;  // flags
        c_.state = State::kJs;
        c_.jsCtx = JsCtx::kDivOp;
        return i;
      }
    }
    return i;
  }

  size_t JsLineComment(size_t i) {
    for (; i < s_.size(); ++i) {
      char ch = s_[i];
      if (ch == '\n' || ch == '\r') {
        c_.state = State::kJs;
        return i + 1;
      }
      // U+2028 and U+2029 end a line too.
      if (ch == '\xE2' && i + 2 < s_.size() && s_[i + 1] == '\x80' &&
          (s_[i + 2] == '\xA8' || s_[i + 2] == '\xA9')) {
        c_.state = State::kJs;
        return i + 3;
      }
    }
    return i;
  }

  size_t BlockComment(size_t i, State after) {
    size_t end = s_.find("*/", i);
    if (end == std::string_view::npos) return s_.size();
    c_.state = after;
    return end + 2;
  }

  size_t Css(size_t i) {
    const size_t n = s_.size();
    for (; i < n; ++i) {
      char ch = s_[i];
      switch (ch) {
        case '"':
          c_.state = State::kCssDqStr;
          return i + 1;
        case '\'':
          c_.state = State::kCssSqStr;
          return i + 1;
        case '\\':
          i = Escape(i) - 1;
          continue;
        case '/':
          if (i + 1 == n) {
            c_.state = State::kCssSlash;
            return n;
          }
          if (s_[i + 1] == '*') {
            c_.state = State::kCssBlockComment;
            return i + 2;
          }
          continue;
        case 'u':
        case 'U':
          if ((i == 0 || !IsCssIdentByte(s_[i - 1])) && AsciiStartsWithFold(s_.substr(i), "url(")) {
            return UrlOpen(i + 4);
          }
          continue;
        default:
          continue;
      }
    }
    return i;
  }

  // After "url(": the URL's quote, if any, decides the state.
  size_t UrlOpen(size_t i) {
    while (i < s_.size() && IsAsciiWhitespace(s_[i])) ++i;
    c_.urlPart = UrlPart::kNone;
    c_.state = State::kCssUrl;
    if (i < s_.size() && s_[i] == '"') {
      c_.state = State::kCssDqUrl;
      return i + 1;
    }
    if (i < s_.size() && s_[i] == '\'') {
      c_.state = State::kCssSqUrl;
      return i + 1;
    }
    return i;
  }

  size_t CssSlash(size_t i) {
    if (s_[i] == '*') {
      c_.state = State::kCssBlockComment;
      return i + 1;
    }
    c_.state = State::kCss;
    return i;
  }

  // A CSS string, or a quoted url(): ends at the quote.
  size_t CssString(size_t i, char quote, State after) {
    const bool url = c_.state != State::kCssDqStr && c_.state != State::kCssSqStr;
    size_t start = i;
    for (; i < s_.size(); ++i) {
      char ch = s_[i];
      if (ch == quote) {
        if (url) UpdateUrlPart(c_, s_.substr(start, i - start));
        c_.state = after;
        c_.urlPart = UrlPart::kNone;
        return i + 1;
      }
      if (ch == '\\') {
        i = Escape(i) - 1;
        if (c_.state == State::kError) return s_.size();
      } else if (ch == '\n' || ch == '\r' || ch == '\f') {
        return Fail("line break inside a CSS string", i);
      }
    }
    if (url) UpdateUrlPart(c_, s_.substr(start));
    return i;
  }

  size_t CssUrl(size_t i) {
    // Text that goes on after "url(" ended a piece of template text may
    // still open the quotes.
    if (c_.urlPart == UrlPart::kNone) {
      size_t j = i;
      while (j < s_.size() && IsAsciiWhitespace(s_[j])) ++j;
      if (j < s_.size() && (s_[j] == '"' || s_[j] == '\'')) {
        c_.state = s_[j] == '"' ? State::kCssDqUrl : State::kCssSqUrl;
        return j + 1;
      }
    }
    size_t end = s_.find(')', i);
    if (end == std::string_view::npos) end = s_.size();
    UpdateUrlPart(c_, s_.substr(i, end - i));
    if (end < s_.size()) {
      c_.state = State::kCss;
      c_.urlPart = UrlPart::kNone;
      return end + 1;
    }
    return end;
  }

  Context& c_;
  std::string_view s_;
  bool open_;
  uint32_t base_;
};

// The outer machine: HTML text, tags, attributes, comments, and the cutting
// out of attribute values and raw-text bodies for the inner machine.
class Outer {
 public:
  Outer(const Context& c, std::string_view text) : s_(text) { r_.context = c; }

  TransitionResult Run() {
    Context& c = r_.context;
    size_t i = 0;
    if (c.state == State::kHtmlComment) commentStart_ = 0;
    startedInLt_ = c.state == State::kLt;
    while (i < s_.size() && c.state != State::kError) {
      if (c.delim != Delim::kNone) {
        i = AttrValue(i);
      } else if (c.element != Element::kNone && InBody(c.state)) {
        i = RawText(i);
      } else {
        i = Step(i);
      }
    }
    if (c.state == State::kHtmlComment && commentStart_ != kNoComment)
      Drop(commentStart_, s_.size());
    if (r_.rewritten) r_.text.append(s_.substr(copied_));
    return std::move(r_);
  }

 private:
  static constexpr size_t kNoComment = static_cast<size_t>(-1);

  static bool InBody(State s) {
    return s == State::kRcdata || (s >= State::kJs && s <= State::kCssBlockComment);
  }

  size_t Fail(const char* what, size_t at) {
    r_.context = ErrorContext(what, static_cast<uint32_t>(at));
    return s_.size();
  }

  // Leaves s_[from, to) out of the written text.
  void Drop(size_t from, size_t to) {
    r_.text.append(s_.substr(copied_, from - copied_));
    copied_ = to;
    r_.rewritten = true;
  }

  size_t Step(size_t i) {
    Context& c = r_.context;
    switch (c.state) {
      case State::kText:
        return Text(i);
      case State::kLt:
        return Lt(i, false);
      case State::kLtSlash:
        return LtSlash(i);
      case State::kTagName:
        if (!IsAsciiWhitespace(s_[i]) && s_[i] != '/' && s_[i] != '>') {
          return Fail("tag name split by an action", i);
        }
        c.state = State::kTag;
        return i;
      case State::kTag:
        return Tag(i);
      case State::kAttrName:
        if (!IsAsciiWhitespace(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') {
          return Fail("attribute name split by an action", i);
        }
        c.state = State::kAfterName;
        return i;
      case State::kAfterName:
        return AfterName(i);
      case State::kBeforeValue:
        return BeforeValue(i);
      case State::kHtmlComment:
        return Comment(i);
      case State::kBogusComment: {
        size_t end = s_.find('>', i);
        if (end == std::string_view::npos) return s_.size();
        c.state = State::kText;
        return end + 1;
      }
      default: {
        // A body state without its element (a template called inside a
        // script, say): run the inner machine over the rest.
        Inner(c, s_.substr(i), true, static_cast<uint32_t>(i)).Run();
        return s_.size();
      }
    }
  }

  size_t Text(size_t i) {
    const char* p = static_cast<const char*>(std::memchr(s_.data() + i, '<', s_.size() - i));
    if (p == nullptr) return s_.size();
    size_t lt = static_cast<size_t>(p - s_.data());
    r_.context.state = State::kLt;
    if (lt + 1 == s_.size()) return s_.size();
    return Lt(lt + 1, true);
  }

  // After "<"; inChunk says the "<" is s_[i - 1] rather than the end of an
  // earlier piece of text.
  size_t Lt(size_t i, bool inChunk) {
    Context& c = r_.context;
    char ch = s_[i];
    if (ch == '!') {
      if (!inChunk) return Fail("markup declaration split by an action", i);
      if (s_.substr(i, 3) == "!--") {
        c.state = State::kHtmlComment;
        commentStart_ = i - 1;
        return CommentBody(i + 3, true);
      }
      std::string_view rest = s_.substr(i + 1);
      if (rest.empty() || rest == "-") return Fail("markup declaration split by an action", i);
      c.state = State::kBogusComment;
      return i + 1;
    }
    if (ch == '?') {
      c.state = State::kBogusComment;
      return i + 1;
    }
    if (ch == '/') {
      c.state = State::kLtSlash;
      return i + 1;
    }
    if (IsAsciiAlpha(ch)) return TagName(i, false);
    c.state = State::kText;  // the "<" was text
    return i;
  }

  size_t LtSlash(size_t i) {
    Context& c = r_.context;
    char ch = s_[i];
    if (IsAsciiAlpha(ch)) return TagName(i, true);
    if (ch == '>') {
      c.state = State::kText;
      return i + 1;
    }
    c.state = State::kBogusComment;
    return i;
  }

  size_t TagName(size_t i, bool endTag) {
    Context& c = r_.context;
    size_t j = i;
    while (j < s_.size() && !IsAsciiWhitespace(s_[j]) && s_[j] != '/' && s_[j] != '>') ++j;
    c = InTag(endTag ? Element::kNone : ElementOf(s_.substr(i, j - i)));
    if (j == s_.size()) c.state = State::kTagName;
    return j;
  }

  size_t Tag(size_t i) {
    Context& c = r_.context;
    while (i < s_.size() && IsAsciiWhitespace(s_[i])) ++i;
    if (i == s_.size()) return i;
    char ch = s_[i];
    if (ch == '>') {
      const ElementInfo& info = InfoOf(c.element);
      Context body;
      body.state = info.bodyState;
      body.element = c.element;
      c = body;
      return i + 1;
    }
    if (ch == '/') return i + 1;
    // An attribute name; its first byte may be "=".
    size_t j = i + 1;
    while (j < s_.size() && !IsAsciiWhitespace(s_[j]) && s_[j] != '/' && s_[j] != '>' &&
           s_[j] != '=') {
      ++j;
    }
    c.attr = AttrTypeOf(s_.substr(i, j - i));
    c.state = j == s_.size() ? State::kAttrName : State::kAfterName;
    return j;
  }

  size_t AfterName(size_t i) {
    Context& c = r_.context;
    while (i < s_.size() && IsAsciiWhitespace(s_[i])) ++i;
    if (i == s_.size()) return i;
    if (s_[i] == '=') {
      c.state = State::kBeforeValue;
      return i + 1;
    }
    c.state = State::kTag;
    c.attr = AttrType::kNone;
    return i;
  }

  size_t BeforeValue(size_t i) {
    Context& c = r_.context;
    while (i < s_.size() && IsAsciiWhitespace(s_[i])) ++i;
    if (i == s_.size()) return i;
    char ch = s_[i];
    if (ch == '>') {
      c.state = State::kTag;
      c.attr = AttrType::kNone;
      return i;
    }
    if (c.attr == AttrType::kJoined) {
      return Fail("value for an attribute that only some branches write", i);
    }
    if (ch == '"' || ch == '\'') {
      c = StartUnquotedValue(c);
      c.delim = ch == '"' ? Delim::kDoubleQuote : Delim::kSingleQuote;
      return i + 1;
    }
    c = StartUnquotedValue(c);
    return i;
  }

  // Inside an attribute value: runs the value's text up to its end through
  // the inner machine.
  size_t AttrValue(size_t i) {
    Context& c = r_.context;
    size_t end = s_.size();
    switch (c.delim) {
      case Delim::kDoubleQuote:
        end = s_.find('"', i);
        break;
      case Delim::kSingleQuote:
        end = s_.find('\'', i);
        break;
      default:
        for (end = i; end < s_.size() && !IsAsciiWhitespace(s_[end]) && s_[end] != '>'; ++end) {
        }
        break;
    }
    if (end == std::string_view::npos) end = s_.size();
    std::string_view value = s_.substr(i, end - i);
    const bool open = end == s_.size();
    if (open && (c.attr == AttrType::kScript || c.attr == AttrType::kStyle) &&
        EndsInPartialReference(value)) {
      return Fail("character reference split by an action", end);
    }
    if (value.find('&') != std::string_view::npos) {
      std::string decoded;
      DecodeReferences(value, decoded);
      Inner(c, decoded, open, static_cast<uint32_t>(i)).Run();
    } else {
      Inner(c, value, open, static_cast<uint32_t>(i)).Run();
    }
    if (c.state == State::kError) {
      if (c.errorOffset < i) c.errorOffset = static_cast<uint32_t>(i);
      return s_.size();
    }
    if (open) return end;
    bool quoted = c.delim != Delim::kSpace;
    c = InTag(c.element);
    return quoted ? end + 1 : end;
  }

  // Inside the body of script, style, title or textarea: runs the text up to
  // the element's end tag through the inner machine.
  size_t RawText(size_t i) {
    Context& c = r_.context;
    std::string_view endTag = InfoOf(c.element).endTag;
    auto terminates = [](char ch) { return IsAsciiWhitespace(ch) || ch == '/' || ch == '>'; };
    // An end tag begun at the end of the earlier text.
    if (c.endTagPartial > 0 && i == 0) {
      size_t p = c.endTagPartial;
      std::string_view need = endTag.substr(p);
      c.endTagPartial = 0;
      if (AsciiStartsWithFold(s_, need)) {
        if (s_.size() == need.size()) {
          Inner(c, s_, true, 0).Run();
          if (c.state != State::kError) c.endTagPartial = static_cast<uint8_t>(endTag.size());
          return s_.size();
        }
        if (terminates(s_[need.size()])) {
          c = InTag(Element::kNone);
          return need.size();
        }
      } else if (s_.size() < need.size() && AsciiEqualFold(s_, need.substr(0, s_.size()))) {
        Inner(c, s_, true, 0).Run();
        if (c.state != State::kError) c.endTagPartial = static_cast<uint8_t>(p + s_.size());
        return s_.size();
      }
    }
    size_t j = i;
    for (;;) {
      j = s_.find("</", j);
      if (j == std::string_view::npos) break;
      std::string_view rest = s_.substr(j);
      if (rest.size() < endTag.size()) {
        if (AsciiEqualFold(rest, endTag.substr(0, rest.size()))) break;  // partial at the end
      } else if (AsciiStartsWithFold(rest, endTag) &&
                 (rest.size() == endTag.size() || terminates(rest[endTag.size()]))) {
        break;
      }
      j += 2;
    }
    if (j == std::string_view::npos) {
      // No end tag; a lone "<" at the very end may still begin one.
      Inner(c, s_.substr(i), true, static_cast<uint32_t>(i)).Run();
      if (c.state != State::kError && s_.back() == '<') c.endTagPartial = 1;
      return s_.size();
    }
    size_t rest = s_.size() - j;
    bool partial = rest <= endTag.size();
    Inner(c, s_.substr(i, (partial ? s_.size() : j) - i), partial, static_cast<uint32_t>(i)).Run();
    if (c.state == State::kError) return s_.size();
    if (partial) {
      c.endTagPartial = static_cast<uint8_t>(rest);
      return s_.size();
    }
    c = InTag(Element::kNone);
    return j + endTag.size();
  }

  size_t Comment(size_t i) { return CommentBody(i, false); }

  // Inside <!-- ...; `fresh` says the "<!--" ended at i.
  size_t CommentBody(size_t i, bool fresh) {
    Context& c = r_.context;
    size_t end;
    if (fresh && s_.substr(i, 1) == ">") {
      end = i + 1;  // <!-->
    } else if (fresh && s_.substr(i, 2) == "->") {
      end = i + 2;  // <!--->
    } else {
      // The first "-->" or "--!>"; one scan, however many comments follow.
      for (size_t d = s_.find("--", i);; d = s_.find("--", d + 1)) {
        if (d == std::string_view::npos) return s_.size();
        if (s_.substr(d + 2, 1) == ">") {
          end = d + 3;
          break;
        }
        if (s_.substr(d + 2, 2) == "!>") {
          end = d + 4;
          break;
        }
      }
    }
    Drop(commentStart_, end);
    commentStart_ = kNoComment;
    c.state = State::kText;
    // A "<" written right before the comment (in this text or the one
    // before) meets what follows it.
    if (r_.text.empty() ? startedInLt_ : r_.text.back() == '<') c.state = State::kLt;
    if (c.state == State::kLt && end == s_.size()) return end;
    if (c.state == State::kLt) return Lt(end, false);
    return end;
  }

  std::string_view s_;
  TransitionResult r_;
  size_t copied_ = 0;
  size_t commentStart_ = kNoComment;
  bool startedInLt_ = false;
};

}  // namespace

bool Context::operator==(const Context& o) const {
  if (state != o.state || delim != o.delim || urlPart != o.urlPart || jsCtx != o.jsCtx ||
      attr != o.attr || element != o.element || endTagPartial != o.endTagPartial ||
      tmplDepth != o.tmplDepth || error != o.error) {
    return false;
  }
  for (int i = 0; i < tmplDepth; ++i) {
    if (braceDepth[i] != o.braceDepth[i]) return false;
  }
  return true;
}

Context ErrorContext(const char* what, uint32_t offset) {
  Context c;
  c.state = State::kError;
  c.error = what;
  c.errorOffset = offset;
  return c;
}

TransitionResult Transition(const Context& c, std::string_view text) {
  if (c.state == State::kError || text.empty()) {
    TransitionResult r;
    r.context = c;
    return r;
  }
  return Outer(c, text).Run();
}

Context Join(const Context& a, const Context& b) {
  if (a == b) return a;
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  Context t = a;
  t.urlPart = b.urlPart;
  if (t == b && (a.state == State::kUrl || a.state == State::kCssUrl ||
                 a.state == State::kCssDqUrl || a.state == State::kCssSqUrl)) {
    t.urlPart = UrlPart::kAmbiguous;
    return t;
  }
  t = a;
  t.jsCtx = b.jsCtx;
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
      return AfterValue(StartUnquotedValue(c));
    case State::kJs:
      v.jsCtx = JsCtx::kDivOp;
      break;
    case State::kJsSlash:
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
  if (c.state == State::kUrl || c.state == State::kCssUrl || c.state == State::kCssDqUrl ||
      c.state == State::kCssSqUrl) {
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
    bool inTag = c.state >= State::kTagName && c.state <= State::kBeforeValue;
    if (inTag || c.delim == Delim::kNone) {
      out += inTag ? " of a " : " in a ";
      out += InfoOf(c.element).name;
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
  if (name.size() > 5 && AsciiStartsWithFold(name, "data-")) name.remove_prefix(5);
  for (std::string_view part : kUrlNameParts) {
    if (AsciiContainsFold(name, part)) return AttrType::kUrl;
  }
  return AttrType::kNone;
}

}  // namespace porch::tmpl
