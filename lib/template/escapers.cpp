// The escapers. Most of them are a byte table (the replacement for each byte,
// empty for "copy it") run over the input in spans: the bytes between two
// replaced ones are appended in one call. The filters decide on the whole
// value first and then copy it or write their failsafe word.
#include "lib/template/escapers.h"

#include <array>
#include <cmath>
#include <cstring>

#include "lib/base/ascii.h"
#include "lib/base/hex.h"
#include "lib/template/context.h"

namespace porch::tmpl {
namespace {

// The replacement for each byte (empty: copy it), and whether it has one,
// in a compact form for the scanning loops.
struct Table {
  std::array<std::string_view, 256> r{};
  std::array<bool, 256> special{};
  std::string_view& operator[](int b) { return r[b]; }
  const std::string_view& operator[](int b) const { return r[b]; }
};

Table Finish(Table t, bool lineSeparators = false) {
  for (int b = 0; b < 256; ++b) t.special[b] = !t.r[b].empty();
  if (lineSeparators) t.special[0xE2] = true;  // U+2028, U+2029
  return t;
}

// Replacement texts live here so that the tables can hold views of them.
struct Hex {
  char pct[256][4];     // "%XX"
  char jsU[256][7];     // "\u00XX"
  char cssHex[256][4];  // "\XX" (lower case, no leading zero)
  Hex() {
    for (int b = 0; b < 256; ++b) {
      pct[b][0] = '%';
      pct[b][1] = kUpperHexDigits[b >> 4];
      pct[b][2] = kUpperHexDigits[b & 15];
      pct[b][3] = 0;
      std::memcpy(jsU[b], "\\u00", 4);
      jsU[b][4] = kLowerHexDigits[b >> 4];
      jsU[b][5] = kLowerHexDigits[b & 15];
      jsU[b][6] = 0;
      cssHex[b][0] = '\\';
      if (b >= 16) {
        cssHex[b][1] = kLowerHexDigits[b >> 4];
        cssHex[b][2] = kLowerHexDigits[b & 15];
        cssHex[b][3] = 0;
      } else {
        cssHex[b][1] = kLowerHexDigits[b];
        cssHex[b][2] = 0;
      }
    }
  }
};
const Hex& HexTexts() {
  static const Hex hex;
  return hex;
}

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD

Table HtmlTable(bool unquoted) {
  Table t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  t[0] = kReplacementChar;
  if (unquoted) {
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\f'] = "&#12;";
    t['\r'] = "&#13;";
    t[' '] = "&#32;";
    t['='] = "&#61;";
    t['`'] = "&#96;";
  }
  return t;
}

bool IsUnreserved(char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// kind 0: normalise; 1: normalise for CSS; 2: query.
Table UrlTable(int kind) {
  const Hex& h = HexTexts();
  Table t{};
  static constexpr std::string_view kReserved = "!#$&'()*+,/:;=?@[]";
  for (int b = 0; b < 256; ++b) {
    bool keep = IsUnreserved(static_cast<char>(b)) ||
                (kind < 2 && kReserved.find(static_cast<char>(b)) != std::string_view::npos);
    if (kind == 1 && (b == '\'' || b == '(' || b == ')')) keep = false;
    if (!keep) t[b] = h.pct[b];
  }
  return t;
}

Table JsTable(bool regexp) {
  const Hex& h = HexTexts();
  Table t{};
  for (int b = 0; b < 0x20; ++b) t[b] = h.jsU[b];
  t['\t'] = "\\t";
  t['\n'] = "\\n";
  t['\r'] = "\\r";
  t['\b'] = "\\b";
  t['\f'] = "\\f";
  t['\\'] = "\\\\";
  t['/'] = "\\/";
  for (char c : std::string_view("\"'`<>&"))
    t[static_cast<unsigned char>(c)] = h.jsU[static_cast<unsigned char>(c)];
  t['$'] = h.jsU[static_cast<unsigned char>('$')];
  t['{'] = h.jsU[static_cast<unsigned char>('{')];
  if (regexp) {
    static constexpr std::string_view kSpecial[] = {"\\^", "\\$", "\\.", "\\*", "\\+", "\\?", "\\(",
                                                    "\\)", "\\[", "\\]", "\\{", "\\}", "\\|"};
    for (std::string_view s : kSpecial) t[static_cast<unsigned char>(s[1])] = s;
    // Harmless inside a regular expression, but if a "/" was misread and the
    // value actually lands in code, "\u003b" and "\u003d" are syntax errors
    // where ";" and "=" would start a statement or an assignment.
    t[';'] = h.jsU[static_cast<unsigned char>(';')];
    t['='] = h.jsU[static_cast<unsigned char>('=')];
  }
  return t;
}

Table CssStringTable() {
  const Hex& h = HexTexts();
  Table t{};
  for (int b = 0; b < 0x20; ++b) t[b] = h.cssHex[b];
  t[0x7F] = h.cssHex[0x7F];
  for (char c : std::string_view("\"'&()+/:;<>\\{}*@=!")) {
    t[static_cast<unsigned char>(c)] = h.cssHex[static_cast<unsigned char>(c)];
  }
  return t;
}

struct Tables {
  Table html = Finish(HtmlTable(false));
  Table unquoted = Finish(HtmlTable(true));
  Table url = Finish(UrlTable(0));
  Table cssUrl = Finish(UrlTable(1));
  Table query = Finish(UrlTable(2));
  Table js = Finish(JsTable(false), true);
  Table regexp = Finish(JsTable(true), true);
  Table css = Finish(CssStringTable());
};

const Table& TableOf(Escaper e) {
  static const Tables t;
  switch (e) {
    case Escaper::kAttrUnquoted:
      return t.unquoted;
    case Escaper::kUrlNormalise:
      return t.url;
    case Escaper::kCssUrlNormalise:
      return t.cssUrl;
    case Escaper::kUrlQuery:
      return t.query;
    case Escaper::kJsValue:
    case Escaper::kJsString:
      return t.js;
    case Escaper::kJsRegexp:
      return t.regexp;
    case Escaper::kCssString:
      return t.css;
    default:
      return t.html;
  }
}

// Appends in through table t.
void AppendTable(const Table& t, std::string_view in, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!t.special[static_cast<unsigned char>(in[i])]) continue;
    std::string_view r = t[static_cast<unsigned char>(in[i])];
    out.append(in.data() + run, i - run);
    out.append(r);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

// JavaScript text: the table, plus U+2028 and U+2029.
void AppendJs(const Table& t, std::string_view in, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (!t.special[b]) continue;
    if (b == 0xE2 && i + 2 < in.size() && in[i + 1] == '\x80' &&
        (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      out.append(in.data() + run, i - run);
      out.append(in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 2;
      run = i + 1;
      continue;
    }
    std::string_view r = t[b];
    if (r.empty()) continue;
    out.append(in.data() + run, i - run);
    out.append(r);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

// CSS strings: a hex escape takes a space after it when the next byte could
// be read as part of it, and always at the end (the template text after the
// value is unknown here).
void AppendCss(const Table& t, std::string_view in, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!t.special[static_cast<unsigned char>(in[i])]) continue;
    std::string_view r = t[static_cast<unsigned char>(in[i])];
    out.append(in.data() + run, i - run);
    out.append(r);
    if (i + 1 == in.size() || IsHexDigit(in[i + 1]) || in[i + 1] == ' ' || in[i + 1] == '\t') {
      out += ' ';
    }
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

// URLs: the table, except that a "%" that starts an escape is kept (the
// value is taken to be a URL already encoded), while a stray one is encoded.
void AppendUrl(const Table& t, bool keepEscapes, std::string_view in, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (!t.special[static_cast<unsigned char>(in[i])]) continue;
    if (in[i] == '%' && keepEscapes && i + 2 < in.size() && IsHexDigit(in[i + 1]) &&
        IsHexDigit(in[i + 2])) {
      i += 2;
      continue;
    }
    std::string_view r = t[static_cast<unsigned char>(in[i])];
    if (r.empty()) continue;
    out.append(in.data() + run, i - run);
    out.append(r);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

// Whether a URL may start with `in`: no scheme, or http, https or mailto.
bool SafeUrlStart(std::string_view in) {
  size_t i = 0;
  while (i < in.size() && static_cast<unsigned char>(in[i]) <= 0x20) ++i;
  in.remove_prefix(i);
  size_t end = in.find_first_of(":/?#");
  if (end == std::string_view::npos || in[end] != ':') return true;
  std::string_view scheme = in.substr(0, end);
  return AsciiEqualFold(scheme, "http") || AsciiEqualFold(scheme, "https") ||
         AsciiEqualFold(scheme, "mailto");
}

bool SafeAttrName(std::string_view in) {
  if (in.empty()) return false;
  for (char c : in) {
    if (!IsAsciiAlnum(c) && c != '-') return false;
  }
  return AttrTypeOf(in) == AttrType::kNone;
}

bool SafeCssValue(std::string_view in) {
  for (char c : in) {
    bool ok = IsAsciiAlnum(c) || std::string_view(" #%.,-+_!").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kNames[] = {
    "html",      "rcdata",       "attrQuoted",      "attrUnquoted", "attrName",
    "urlFilter", "urlNormalise", "cssUrlNormalise", "urlQuery",     "jsValue",
    "jsString",  "jsRegexp",     "cssValue",        "cssString",    "comment",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kEscaperCount);

}  // namespace

std::string_view EscaperName(Escaper e) { return kNames[static_cast<int>(e)]; }

bool IsFilter(Escaper e) {
  return e == Escaper::kAttrName || e == Escaper::kUrlFilter || e == Escaper::kCssValue;
}

std::string_view Filtered(Escaper e, std::string_view in) {
  switch (e) {
    case Escaper::kAttrName:
      return SafeAttrName(in) ? in : "unsafe";
    case Escaper::kUrlFilter:
      return SafeUrlStart(in) ? in : "#unsafe";
    case Escaper::kCssValue:
      return SafeCssValue(in) ? in : "unsafe";
    default:
      return in;
  }
}

void AppendEscaped(Escaper e, std::string_view in, std::string& out) {
  switch (e) {
    case Escaper::kAttrName:
    case Escaper::kUrlFilter:
    case Escaper::kCssValue:
      out.append(Filtered(e, in));
      return;
    case Escaper::kComment:
      return;
    case Escaper::kJsValue:
    case Escaper::kJsString:
      AppendJs(TableOf(e), in, out);
      return;
    case Escaper::kJsRegexp:
      if (in.empty()) {
        out.append("(?:)");  // an empty value must not turn "/" "/" into a comment
        return;
      }
      AppendJs(TableOf(e), in, out);
      return;
    case Escaper::kCssString:
      AppendCss(TableOf(e), in, out);
      return;
    case Escaper::kUrlNormalise:
    case Escaper::kCssUrlNormalise:
      AppendUrl(TableOf(e), true, in, out);
      return;
    default:
      AppendTable(TableOf(e), in, out);
      return;
  }
}

void AppendJsValue(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Kind::kNil:
      out.append("null");
      return;
    case Kind::kBool:
      out.append(v.AsBool() ? "true" : "false");
      return;
    case Kind::kInt: {
      std::int64_t i = v.AsInt();
      if (i < 0) out += ' ';
      out.append(std::to_string(i));
      return;
    }
    case Kind::kFloat: {
      double f = v.AsFloat();
      if (f != f) {
        out.append("NaN");
      } else if (std::isinf(f)) {
        out.append(f > 0 ? "Infinity" : " -Infinity");
      } else {
        if (f < 0 || (f == 0 && std::signbit(f))) out += ' ';
        AppendFloat(out, f);
      }
      return;
    }
    case Kind::kString:
      out += '"';
      AppendJs(TableOf(Escaper::kJsString), v.AsString(), out);
      out += '"';
      return;
    case Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& e : v.AsList()) {
        if (!first) out += ',';
        first = false;
        AppendJsValue(e, out);
      }
      out += ']';
      return;
    }
    case Kind::kRecord:
      out.append("{}");
      return;
  }
}

}  // namespace porch::tmpl
