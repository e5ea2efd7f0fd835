// The HTML machine: a loop over the text in which each step looks at the
// current state, consumes at least one byte or changes to a state that will,
// and returns the position to go on from. Attribute values and the bodies of
// script, style, title and textarea elements are first cut out of the text
// (up to their closing quote or end tag) and the piece is run through the
// JavaScript, CSS and URL machine.
#include "lib/template/html_machine.h"

#include <cstring>

#include "lib/base/ascii.h"
#include "lib/base/hex.h"
#include "lib/template/js_css_url_machine.h"
#include "lib/template/literal.h"

namespace porch::tmpl {
namespace {

// The elements whose bodies are not HTML text, and the state a body starts in.
struct ElementInfo {
  Element element;
  State bodyState;
  std::string_view endTag;  // "</name"
};
constexpr ElementInfo kElements[] = {
    {Element::kNone, State::kText, ""},
    {Element::kScript, State::kJs, "</script"},
    {Element::kStyle, State::kCss, "</style"},
    {Element::kTextarea, State::kRcdata, "</textarea"},
    {Element::kTitle, State::kRcdata, "</title"},
    {Element::kXmp, State::kRcdata, "</xmp"},
    {Element::kIframe, State::kRcdata, "</iframe"},
    {Element::kNoembed, State::kRcdata, "</noembed"},
    {Element::kNoframes, State::kRcdata, "</noframes"},
};

const ElementInfo& InfoOf(Element e) { return kElements[static_cast<int>(e)]; }

Element ElementOf(std::string_view name) {
  for (const ElementInfo& info : kElements) {
    std::string_view known = ElementName(info.element);
    if (!known.empty() && AsciiEqualFold(name, known)) return info.element;
  }
  return Element::kNone;
}

// Decodes the character references of an attribute value that matter to the
// JavaScript, CSS and URL machine (quotes, ampersand, angle brackets,
// numeric references); other references are kept as written.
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

// The context after a tag's attribute value or a raw-text element ended: back
// in the tag, everything about the value forgotten.
Context InTag(Element element) {
  Context c;
  c.state = State::kTag;
  c.element = element;
  return c;
}

// One run over one piece of template text: the context it ends in and the
// text with its HTML comments dropped.
class HtmlMachine {
 public:
  HtmlMachine(const Context& c, std::string_view text) : s_(text) { r_.context = c; }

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
        // script, say): run the JavaScript, CSS and URL machine over the rest.
        RunJsCssUrlMachine(c, s_.substr(i), true, static_cast<uint32_t>(i));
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
  // the JavaScript, CSS and URL machine.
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
      RunJsCssUrlMachine(c, decoded, open, static_cast<uint32_t>(i));
    } else {
      RunJsCssUrlMachine(c, value, open, static_cast<uint32_t>(i));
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
  // the element's end tag through the JavaScript, CSS and URL machine.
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
          RunJsCssUrlMachine(c, s_, true, 0);
          if (c.state != State::kError) c.endTagPartial = static_cast<uint8_t>(endTag.size());
          return s_.size();
        }
        if (terminates(s_[need.size()])) {
          c = InTag(Element::kNone);
          return need.size();
        }
      } else if (s_.size() < need.size() && AsciiEqualFold(s_, need.substr(0, s_.size()))) {
        RunJsCssUrlMachine(c, s_, true, 0);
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
      RunJsCssUrlMachine(c, s_.substr(i), true, static_cast<uint32_t>(i));
      if (c.state != State::kError && s_.back() == '<') c.endTagPartial = 1;
      return s_.size();
    }
    size_t rest = s_.size() - j;
    bool partial = rest <= endTag.size();
    RunJsCssUrlMachine(c, s_.substr(i, (partial ? s_.size() : j) - i), partial,
                       static_cast<uint32_t>(i));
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

TransitionResult RunHtmlMachine(const Context& c, std::string_view text) {
  return HtmlMachine(c, text).Run();
}

TransitionResult Transition(const Context& c, std::string_view text) {
  if (c.state == State::kError || text.empty()) {
    TransitionResult r;
    r.context = c;
    return r;
  }
  return RunHtmlMachine(c, text);
}

}  // namespace porch::tmpl
