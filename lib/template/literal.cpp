/*
 * Turns literals as written in a template into values, and values back into quoted text.
 * UnquoteString() and ParseChar() check the outer quotes and leave the inside to UnquoteOne(),
 * which reads one character or escape at a time; ParseNumber() works out base and kind before it
 * converts. AppendQuotedString() and AppendQuotedRune() go the other way. DecodeUtf8() serves both
 * directions: for a malformed byte it gives -1 and a length of 1, and its callers decide what to
 * do with that byte. Parsing failures return false with a message in *why.
 */
#include "lib/template/literal.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "lib/base/hex.h"
#include "lib/base/utf8.h"

namespace porch::tmpl {
namespace {

// Ranges of characters that print as escapes: controls, format characters,
// separators other than the ASCII space, surrogates, private use and the
// non-characters at the end of each plane.
struct Range {
  std::int32_t lo, hi;
};
constexpr Range kNonPrintable[] = {
    {0x0000, 0x001F},    {0x007F, 0x009F}, {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605},
    {0x061C, 0x061C},    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x1680, 0x1680}, {0x180E, 0x180E},
    {0x2000, 0x200F},    {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},
    {0xD800, 0xF8FF},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool IsPrint(std::int32_t r) {
  for (const Range& g : kNonPrintable) {
    if (r >= g.lo && r <= g.hi) return false;
  }
  return true;
}

// Reads one character or escape of a quoted literal at *i (inside the
// quotes), appending its bytes to out. *rune receives the code point (or the
// byte value for \x and octal escapes).
bool UnquoteOne(std::string_view s, size_t* i, char quote, std::string* out, std::int32_t* rune,
                std::string* why) {
  auto bad = [&]() {
    *why = "invalid syntax in quoted literal " + std::string(1, quote) + std::string(s) +
           std::string(1, quote);
    return false;
  };
  char c = s[*i];
  if (c != '\\') {
    std::int32_t r;
    // A byte that is not valid UTF-8 is copied as it stands and gives rune -1; a string keeps it,
    // ParseChar() refuses it.
    int n = DecodeUtf8(s.substr(*i), &r);
    out->append(s.substr(*i, n));
    *rune = r;
    *i += n;
    return true;
  }
  if (*i + 1 >= s.size()) return bad();
  char e = s[*i + 1];
  *i += 2;
  switch (e) {
    case 'a':
      *out += '\a';
      *rune = '\a';
      return true;
    case 'b':
      *out += '\b';
      *rune = '\b';
      return true;
    case 'f':
      *out += '\f';
      *rune = '\f';
      return true;
    case 'n':
      *out += '\n';
      *rune = '\n';
      return true;
    case 'r':
      *out += '\r';
      *rune = '\r';
      return true;
    case 't':
      *out += '\t';
      *rune = '\t';
      return true;
    case 'v':
      *out += '\v';
      *rune = '\v';
      return true;
    case '\\':
      *out += '\\';
      *rune = '\\';
      return true;
    case '"':
    case '\'':
      // Only the literal's own quote may be escaped: \' is an error between double quotes.
      if (e != quote) return bad();
      *out += e;
      *rune = e;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (*i + n > s.size()) return bad();
      std::int32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = HexDigitValue(s[*i + k]);
        if (h < 0) return bad();
        v = v * 16 + h;
        // Tested after each digit, so that eight digits cannot overflow v: it is at most 0x10FFFF
        // before it is multiplied by 16.
        if (v > 0x10FFFF) return bad();
      }
      *i += n;
      if (e == 'x') {
        *out += static_cast<char>(v);
      } else {
        if (v >= 0xD800 && v <= 0xDFFF) return bad();
        AppendUtf8(*out, v);
      }
      *rune = v;
      return true;
    }
    default:
      // An octal escape has exactly three digits, the first already read into e: \101 is 65, and
      // \400 is refused because 256 does not fit a byte.
      if (e >= '0' && e <= '7') {
        if (*i + 2 > s.size()) return bad();
        int v = e - '0';
        for (size_t k = 0; k < 2; ++k) {
          char d = s[*i + k];
          if (d < '0' || d > '7') return bad();
          v = v * 8 + (d - '0');
        }
        if (v > 255) return bad();
        *i += 2;
        *out += static_cast<char>(v);
        *rune = v;
        return true;
      }
      return bad();
  }
}

bool DigitOf(char c, int base) {
  int v = HexDigitValue(c);
  return v >= 0 && v < base;
}

}  // namespace

// s must not be empty. Returns how many bytes the character takes; the malformed cases return 1,
// so the caller goes on at the next byte.
int DecodeUtf8(std::string_view s, std::int32_t* r) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    *r = c;
    return 1;
  }
  int n;
  std::int32_t v;
  std::int32_t min;
  // C0 and C1 could only start overlong forms, and lead bytes above F4 only values past 0x10FFFF,
  // so they fail here along with stray continuation bytes. min catches the overlong forms that
  // remain, such as E0 80 80.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    *r = -1;
    return 1;
  }
  if (s.size() < static_cast<size_t>(n)) {
    *r = -1;
    return 1;
  }
  for (int k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[k]);
    if ((d & 0xC0) != 0x80) {
      *r = -1;
      return 1;
    }
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    v = (v << 6) | (d & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    *r = -1;
    return 1;
  }
  *r = v;
  return n;
}

void AppendUtf8(std::string& out, std::int64_t r) {
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  // The qualified name matters: a plain AppendUtf8 would find this function again and recurse
  // without end.
  porch::AppendUtf8(out, static_cast<std::uint32_t>(r));
}

bool UnquoteString(std::string_view quoted, std::string* out, std::string* why) {
  out->clear();
  if (quoted.size() >= 2 && quoted.front() == '`' && quoted.back() == '`') {
    for (char c : quoted.substr(1, quoted.size() - 2)) {
      // Raw strings have no escapes; carriage returns are dropped, so CR LF in the template gives
      // a plain LF.
      if (c != '\r') *out += c;
    }
    return true;
  }
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    *why = "invalid syntax in quoted literal " + std::string(quoted);
    return false;
  }
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  size_t i = 0;
  std::int32_t rune;
  while (i < s.size()) {
    if (!UnquoteOne(s, &i, '"', out, &rune, why)) return false;
  }
  return true;
}

bool ParseChar(std::string_view quoted, Value* out, std::string* why) {
  auto bad = [&]() {
    *why = "malformed character constant: " + std::string(quoted);
    return false;
  };
  if (quoted.size() < 3 || quoted.front() != '\'' || quoted.back() != '\'') return bad();
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  size_t i = 0;
  std::string bytes;
  std::int32_t rune;
  if (!UnquoteOne(s, &i, '\'', &bytes, &rune, why)) return bad();
  // Something left over means more than one character, as in 'ab'. An escape such as '\xff' gives
  // 255 and passes; a raw malformed byte gives -1 and does not.
  if (i != s.size() || rune < 0) return bad();
  *out = Value::Int(rune);
  return true;
}

bool ParseNumber(std::string_view text, Value* out, std::string* why) {
  auto bad = [&]() {
    *why = "illegal number syntax: \"" + std::string(text) + "\"";
    return false;
  };
  auto range = [&]() {
    *why = "number out of range: " + std::string(text);
    return false;
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return bad();
  int base = 10;
  size_t prefix = 0;
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') base = 16, prefix = 2;
    if (p == 'o' || p == 'O') base = 8, prefix = 2;
    if (p == 'b' || p == 'B') base = 2, prefix = 2;
  }
  // In hexadecimal "e" is a digit, so only "p" makes a float; "0x1.8" therefore counts as an
  // integer and fails at the dot.
  bool isFloat = base == 10 ? s.find_first_of(".eE") != std::string_view::npos
                            : base == 16 && s.find_first_of("pP") != std::string_view::npos;
  if (base == 10 && !isFloat && s.size() > 1 && s[0] == '0') base = 8;  // 017 is 15
  // '_' only between digits, or right after a prefix.
  std::string clean;
  int digitBase = base == 8 && prefix == 0 && isFloat ? 10 : base;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '_') {
      clean += c;
      continue;
    }
    // "1_000" and "0x_1F" pass; "1__0", "1_" and "_1" do not.
    bool prevOk = i > 0 && (DigitOf(s[i - 1], digitBase) || (prefix == 2 && i == 2));
    bool nextOk = i + 1 < s.size() && DigitOf(s[i + 1], digitBase);
    if (!prevOk || !nextOk) return bad();
  }
  std::string_view body = std::string_view(clean).substr(prefix);
  if (body.empty()) return bad();
  if (!isFloat) {
    std::uint64_t mag = 0;
    for (char c : body) {
      if (!DigitOf(c, base)) return bad();
      std::uint64_t d = static_cast<std::uint64_t>(HexDigitValue(c));
      // The condition mag * base + d <= max, solved for mag, finds the overflow before it happens.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / base) return range();
      mag = mag * base + d;
    }
    constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(INT64_MAX);
    if (neg) {
      // The negative side reaches one further: 9223372036854775808 is allowed here and becomes
      // INT64_MIN directly, since as an int64_t it could not be negated.
      if (mag > kMaxPos + 1) return range();
      *out = Value::Int(mag == kMaxPos + 1 ? INT64_MIN : -static_cast<std::int64_t>(mag));
    } else {
      if (mag > kMaxPos) return range();
      *out = Value::Int(static_cast<std::int64_t>(mag));
    }
    return true;
  }
  if (base != 10 && base != 16) return bad();
  double f = 0;
  auto fmt = base == 16 ? std::chars_format::hex : std::chars_format::general;
  if (base == 16) {
    // The mantissa needs at least one digit; from_chars wants no prefix.
    if (body[0] == 'p' || body[0] == 'P' || body == ".") return bad();
  }
  // from_chars accepts a minus of its own, so "--1.5" would pass without this test.
  if (body[0] == '+' || body[0] == '-') return bad();
  auto r = std::from_chars(body.data(), body.data() + body.size(), f, fmt);
  if (r.ec == std::errc::result_out_of_range) return range();
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return bad();
  if (!std::isfinite(f)) return range();
  *out = Value::Float(neg ? -f : f);
  return true;
}

static void AppendQuotedRuneBody(std::string& out, std::int32_t r, char quote, bool asciiOnly) {
  // Callers pass only code points from 0 to 0x10FFFF. The quote and the backslash are printable,
  // so they must be caught before the printable case, which would write them bare.
  if (r == quote || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (asciiOnly ? (r >= 0x20 && r < 0x7F) : IsPrint(r)) {
    AppendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    out += kLowerHexDigits[r >> 4];
    out += kLowerHexDigits[r & 15];
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kLowerHexDigits[(r >> s) & 15];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kLowerHexDigits[(r >> s) & 15];
  }
}

void AppendQuotedString(std::string& out, std::string_view s, bool asciiOnly) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    std::int32_t r;
    int n = DecodeUtf8(s.substr(i), &r);
    // A malformed byte is written as \x and its value, so UnquoteString() gives the same byte
    // back.
    if (r < 0) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHexDigits[b >> 4];
      out += kLowerHexDigits[b & 15];
    } else {
      AppendQuotedRuneBody(out, r, '"', asciiOnly);
    }
    i += n;
  }
  out += '"';
}

void AppendQuotedRune(std::string& out, std::int64_t r, bool asciiOnly) {
  // Replaced before the cast, which could otherwise turn a large value into some other valid
  // character.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  out += '\'';
  AppendQuotedRuneBody(out, static_cast<std::int32_t>(r), '\'', asciiOnly);
  out += '\'';
}

}  // namespace porch::tmpl
