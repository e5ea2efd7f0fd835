// The JavaScript, CSS and URL machine: a loop over the text in which each
// step looks at the current state, consumes at least one byte or changes to a
// state that will, and returns the position to go on from.
#include "lib/template/js_css_url_machine.h"

#include "lib/base/ascii.h"

namespace porch::tmpl {
namespace {

// Words that end an expression in JavaScript only to begin another: a "/"
// after them starts a regular expression.
constexpr std::string_view kRegexpKeywords[] = {
    "await",      "break", "case",   "continue", "delete", "do",     "else", "finally", "in",
    "instanceof", "new",   "return", "throw",    "try",    "typeof", "void", "yield",
};

// Bytes of multi-byte UTF-8 characters count as identifier bytes, so a name such as été is read as
// one word without being decoded.
bool IsJsIdentByte(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsCssIdentByte(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// Moves the URL part along over the bytes of s.
void UpdateUrlPart(Context& c, std::string_view s) {
  // The part only moves forward: none, before the query, query, fragment. "/a?b#c" goes to
  // kPreQuery at "/", to kQuery at "?" and to kFragment at "#". Leading white space leaves it at
  // kNone, which CssUrl() takes to mean that the URL has not begun; a second "?" changes nothing.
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

// One run over one piece of text; the context it updates is the caller's.
// `base` is the offset of the piece in the template text, for error offsets.
class JsCssUrlMachine {
 public:
  JsCssUrlMachine(Context& c, std::string_view s, bool open, uint32_t base)
      : c_(c), s_(s), open_(open), base_(base) {}

  void Run() {
    size_t i = 0;
    while (i < s_.size() && c_.state != State::kError) i = Step(i);
  }

 private:
  // Replaces the whole context, so nothing tracked before the failure survives. Callers that
  // return the result end the run at once; those that get it through Escape() have to leave their
  // loop without writing to the context again.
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
        // A "$" ended the previous piece. Without a "{" after it, it was plain text, and the byte
        // is left for JsTemplate(), since it may itself be a backtick, a backslash or another "$".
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
    // CR LF is one line break, so an escaped one takes three bytes. Skipping only the CR would
    // leave the LF to be reported as a line break inside the string.
    if (s_[i + 1] == '\r' && i + 2 < s_.size() && s_[i + 2] == '\n') return i + 3;
    return i + 2;
  }

  // Reads code until a string, template literal, comment or regular expression begins, or the
  // piece ends. jsCtx records along the way whether the last token could end an operand: after one
  // that could, "/" divides (kDivOp); otherwise it starts a regular expression (kRegexp). White
  // space leaves it alone, so "a /b" is still a division.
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
          // What this "/" means depends on the next byte, which only a later piece can supply.
          // jsCtx stays as it is for JsSlash() to use.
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
          // braceDepth counts the braces open inside the innermost "${", so that its own "}" can
          // be told from that of an object or block. In "${ {a: 1} }" the inner "{" raises it to
          // 1, the first "}" lowers it to 0, and the second, met at 0, closes the substitution.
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
              // This value is not read inside the literal: the closing backtick sets kDivOp and
              // the next "${" sets kRegexp.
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
          // A doubled operator is taken as a postfix one, as in "i++ / 2"; a single sign needs an
          // operand after it.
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
      // Takes in prefixes and suffixes too, as in "0x1F" or "10n". In "1e+5" it stops at the "+",
      // which sets kRegexp, and the "5" then sets kDivOp again.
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
        // The dot before the word makes it a property unless two more dots precede it: in
        // "...typeof x" the word is still an operator.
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
      // No guess is made, because a wrong one would put later quotes and slashes in the wrong
      // state.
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
    // The slash itself lies before this piece, so a failure is placed at the byte after it. That
    // byte is not consumed.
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
        // The loop's ++i makes up for the -1. After a failure Escape() returns the size, so the
        // loop ends there and the error context stays.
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
    // tmplDepth counts the open substitutions and indexes braceDepth; the check keeps it from
    // passing the limit before the new entry is written.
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
        // Inside brackets "/" is an ordinary byte: "/[/]/" ends at its third slash, not at the
        // second.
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

  // jsCtx is left alone, so a comment does not change what a "/" after it means: "a", a comment
  // and "/ b" on the next line are still a division.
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
          // The byte before must not belong to a name, so "curl(" is not taken for "url(". The
          // match ignores case, as CSS does.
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
    // The "/" was a plain one; the byte after it is read again in kCss, where it may open a string
    // or a url().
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
        // Returns here because the UpdateUrlPart() after the loop would otherwise write into the
        // error context.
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
    // The first ")" ends an unquoted URL, and the bytes before it move the part. On "url(a?b)" it
    // reaches kQuery and is then reset to kNone as the CSS resumes.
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

}  // namespace

// The machine lives for this one call; what carries over to the next piece is in c alone.
void RunJsCssUrlMachine(Context& c, std::string_view text, bool open, uint32_t offset) {
  JsCssUrlMachine(c, text, open, offset).Run();
}

}  // namespace porch::tmpl
