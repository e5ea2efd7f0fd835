/*
 * Implements printf for template values. AppendPrintf scans the format, copies literal text and
 * reads each conversion's flags, width and precision into a Conversion; FormatOne then picks a
 * formatter by the value's kind and the verb. Most formatters build their text in a temporary
 * string and leave the width to Pad, while ordinary float verbs are handed to snprintf. Arguments
 * are consumed strictly left to right through one index, which "*" widths and precisions also
 * advance. Mistakes in the format become text in the output, so the only failure is exceeding the
 * byte limit.
 */
#include "lib/template/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "lib/base/ascii.h"
#include "lib/base/hex.h"
#include "lib/base/utf8.h"
#include "lib/template/literal.h"

namespace porch::tmpl {
namespace {

// Bounds the padding a single conversion can add, for widths and precisions alike.
constexpr int kMaxWidth = 1000000;

struct Conversion {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool hasWidth = false, hasPrec = false;
  int width = 0, prec = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes, so "é", two bytes long, counts as one.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Appends text padded to the width: spaces on the left (right with '-'),
// or zeros after the sign when `numeric` and the '0' flag is set.
void Pad(std::string& out, std::string_view text, const Conversion& conv, bool numeric) {
  size_t n = RuneCount(text);
  if (!conv.hasWidth || static_cast<size_t>(conv.width) <= n) {
    out += text;
    return;
  }
  // Cannot wrap around, as widths not larger than n have returned above.
  size_t fill = conv.width - n;
  if (conv.minus) {
    out += text;
    out.append(fill, ' ');
  } else if (conv.zero && numeric) {
    // Length of the sign, 0 or 1. For "-1.5" in width 7 the sign is written first, then three
    // zeros, giving "-0001.5".
    size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ');
    out += text.substr(0, sign);
    out.append(fill, '0');
    out += text.substr(sign);
  } else {
    out.append(fill, ' ');
    out += text;
  }
}

// Builds sign, base prefix, zeros and digits in that order, then lets Pad add spaces.
void AppendInteger(std::string& out, std::int64_t v, int base, bool upper, const Conversion& conv) {
  const char* digitsSet = upper ? kUpperHexDigits : kLowerHexDigits;
  bool negative = v < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64, whose
  // positive counterpart does not fit in the signed type.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (conv.hasPrec && conv.prec == 0 && u == 0) {
    Pad(out, "", conv, false);
    return;
  }
  // Zero padding is a precision: the sign goes before the zeros.
  int prec = 0;
  // An explicit precision switches zero padding off: %08.3d of 5 is five spaces and "005". Without
  // one, %06d of -42 gets precision 5 after the sign is allowed for, giving "-00042". A base
  // prefix is not deducted, so %#06x of 255 gives "0x0000ff".
  if (conv.hasPrec) {
    prec = conv.prec;
  } else if (conv.zero && conv.hasWidth && !conv.minus) {
    prec = conv.width;
    if (negative || conv.plus || conv.space) --prec;
  }
  // Filled from the end, since division yields the lowest digit first. Base 2 needs up to 64
  // places.
  char tmp[80];
  int i = sizeof tmp;
  do {
    tmp[--i] = digitsSet[u % base];
    u /= base;
  } while (u != 0);
  std::string buf;
  std::string_view digits(tmp + i, sizeof tmp - i);
  if (negative)
    buf += '-';
  else if (conv.plus)
    buf += '+';
  else if (conv.space)
    buf += ' ';
  if (conv.sharp) {
    if (base == 16) buf += upper ? "0X" : "0x";
    if (base == 2) buf += "0b";
    // Adds the octal zero only where no leading zero would appear anyway: 8 becomes "010", and
    // %#.3o also gives "010" through its precision.
    if (base == 8 && digits[0] != '0' && prec <= static_cast<int>(digits.size())) buf += '0';
  }
  if (prec > static_cast<int>(digits.size())) buf.append(prec - digits.size(), '0');
  buf += digits;
  Conversion s = conv;
  // Any zeros are already in buf, so what remains of the width must be spaces.
  s.zero = false;
  Pad(out, buf, s, true);
}

void AppendHexFloat(std::string& out, double f, bool upper, const Conversion& conv) {
  char tmp[64];
  // std::to_chars writes no "0x", and the sign is handled separately, hence the fabs. A precision
  // below 40 fits tmp with its exponent; larger ones use the shortest exact form instead.
  auto r =
      conv.hasPrec && conv.prec < 40
          ? std::to_chars(tmp, tmp + sizeof tmp, std::fabs(f), std::chars_format::hex, conv.prec)
          : std::to_chars(tmp, tmp + sizeof tmp, std::fabs(f), std::chars_format::hex);
  std::string_view s(tmp, r.ptr - tmp);
  size_t p = s.find('p');
  std::string buf;
  if (std::signbit(f))
    buf += '-';
  else if (conv.plus)
    buf += '+';
  else if (conv.space)
    buf += ' ';
  buf += "0x";
  buf += s.substr(0, p);
  buf += 'p';
  std::string_view e = s.substr(p + 1);
  buf += e[0];
  // Gives the exponent at least two digits: 1.0 comes out as "0x1p+00".
  if (e.size() == 2) buf += '0';
  buf += e.substr(1);
  if (upper) {
    for (char& c : buf) c = AsciiUpper(c);
  }
  Pad(out, buf, conv, true);
}

void AppendFloatVerb(std::string& out, double f, char verb, const Conversion& conv) {
  if (verb == 'x' || verb == 'X') {
    AppendHexFloat(out, f, verb == 'X', conv);
    return;
  }
  // Without a precision, %v and %g use the value's natural form from AppendFloat. Infinities and
  // NaN go the same way for the remaining verbs, keeping the C library's spelling of them out of
  // the output.
  bool natural = !conv.hasPrec && (verb == 'v' || verb == 'g' || verb == 'G');
  if (natural || !std::isfinite(f)) {
    std::string buf;
    // A NaN may carry a sign bit but is treated as unsigned, so the flags still apply to it.
    if (!std::signbit(f) || std::isnan(f)) {
      if (conv.plus && !std::isinf(f))
        buf += '+';
      else if (conv.space && !std::isinf(f))
        buf += ' ';
    }
    size_t at = buf.size();
    AppendFloat(buf, f);
    if (std::isinf(f) && !conv.plus && f > 0) buf.erase(at, 1);  // "+Inf" only with '+'
    if (verb == 'G') {
      for (char& c : buf) c = c == 'e' ? 'E' : c;
    }
    // Infinities and NaN are padded with spaces even under the '0' flag.
    Pad(out, buf, conv, std::isfinite(f));
    return;
  }
  // Rebuilds the conversion as a C format, with width and precision passed through "*". With every
  // flag set it still fits in 16 bytes.
  char fmt[16];
  int n = 0;
  fmt[n++] = '%';
  if (conv.minus) fmt[n++] = '-';
  if (conv.plus) fmt[n++] = '+';
  if (conv.sharp) fmt[n++] = '#';
  if (conv.space) fmt[n++] = ' ';
  if (conv.zero && !conv.minus) fmt[n++] = '0';
  fmt[n++] = '*';
  fmt[n++] = '.';
  fmt[n++] = '*';
  fmt[n++] = verb == 'v' ? 'g' : verb;
  fmt[n] = '\0';
  int width = conv.hasWidth ? conv.width : 0;
  int prec = conv.hasPrec ? conv.prec : 6;
  size_t at = out.size();
  // The first call only measures, because a large width rules out a fixed buffer. The string then
  // gets one extra byte for the terminator, which the last resize removes.
  int len = std::snprintf(nullptr, 0, fmt, width, prec, f);
  if (len < 0) return;
  out.resize(at + len + 1);
  std::snprintf(out.data() + at, len + 1, fmt, width, prec, f);
  out.resize(at + len);
}

// Precision limits the input bytes, not the digits. For "hi", %x gives "6869", "% x" gives "68
// 69", and with '#' the prefix stands once in front, or before each byte when the space flag is
// set too.
void AppendBytesHex(std::string& out, std::string_view s, bool upper, const Conversion& conv) {
  const char* hex = upper ? kUpperHexDigits : kLowerHexDigits;
  if (conv.hasPrec && static_cast<size_t>(conv.prec) < s.size()) s = s.substr(0, conv.prec);
  std::string buf;
  for (size_t i = 0; i < s.size(); ++i) {
    if (conv.space && i > 0) buf += ' ';
    if (conv.sharp && (conv.space || i == 0)) buf += upper ? "0X" : "0x";
    unsigned char b = static_cast<unsigned char>(s[i]);
    buf += hex[b >> 4];
    buf += hex[b & 15];
  }
  Pad(out, buf, conv, false);
}

// A raw literal has no escapes, so a backquote, a control character other than tab, or DEL forces
// the quoted form.
bool CanBackquote(std::string_view s) {
  if (!IsValidUtf8(s)) return false;  // raw bytes need the quoted form's \x escapes
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '`' || (u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

// Cuts only in front of a byte that starts a character, so a multi-byte sequence is never split:
// "éa" cut to 1 keeps both bytes of "é".
std::string_view TruncateRunes(std::string_view s, int n) {
  size_t i = 0;
  int count = 0;
  while (i < s.size()) {
    if (count == n) return s.substr(0, i);
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s;
}

void BadVerb(std::string& out, std::string_view verb, const Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  // Nil is written without a type name, as in "%!d(<nil>)".
  if (v.IsNil()) {
    out += "<nil>";
  } else {
    out += v.TypeName();
    out += '=';
    v.AppendTo(out);
  }
  out += ')';
}

// A verb that does not suit the kind breaks out of the switches to BadVerb at the end. verbText
// keeps the verb as written, for that message and to tell %#q from %#v after verb has been
// changed.
void FormatOne(std::string& out, std::string_view verbText, char verb, const Conversion& conv,
               const Value& v) {
  switch (v.kind()) {
    case Kind::kNil:
      if (verb == 'v') {
        Pad(out, "<nil>", conv, false);
        return;
      }
      break;
    case Kind::kBool:
      if (verb == 'v' || verb == 't') {
        Pad(out, v.AsBool() ? "true" : "false", conv, false);
        return;
      }
      break;
    case Kind::kInt: {
      std::int64_t i = v.AsInt();
      switch (verb) {
        case 'v':
        case 'd':
          AppendInteger(out, i, 10, false, conv);
          return;
        case 'x':
          AppendInteger(out, i, 16, false, conv);
          return;
        case 'X':
          AppendInteger(out, i, 16, true, conv);
          return;
        case 'o':
          AppendInteger(out, i, 8, false, conv);
          return;
        case 'b':
          AppendInteger(out, i, 2, false, conv);
          return;
        case 'c': {
          std::string buf;
          AppendUtf8(buf, i);
          Pad(out, buf, conv, false);
          return;
        }
        case 'q': {
          std::string buf;
          AppendQuotedRune(buf, i, conv.plus);
          Pad(out, buf, conv, false);
          return;
        }
        default:
          break;
      }
      break;
    }
    case Kind::kFloat:
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
          AppendFloatVerb(out, v.AsFloat(), verb, conv);
          return;
        default:
          break;
      }
      break;
    case Kind::kString: {
      std::string_view s = v.AsString();
      if (verb == 'v' && conv.sharp) verb = 'q';  // %#v: the literal form
      switch (verb) {
        case 'v':
        case 's':
          Pad(out, conv.hasPrec ? TruncateRunes(s, conv.prec) : s, conv, false);
          return;
        case 'q': {
          if (conv.hasPrec) s = TruncateRunes(s, conv.prec);
          std::string buf;
          // Only a written %#q may use backquotes; %#v of a string reaches this point as 'q' too
          // but gets the quoted form.
          if (conv.sharp && verbText == "q" && CanBackquote(s)) {
            buf += '`';
            buf += s;
            buf += '`';
          } else {
            AppendQuotedString(buf, s, conv.plus);
          }
          Pad(out, buf, conv, false);
          return;
        }
        case 'x':
        case 'X':
          AppendBytesHex(out, s, verb == 'X', conv);
          return;
        default:
          break;
      }
      break;
    }
    case Kind::kList: {
      out += '[';
      const auto& items = v.AsList();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ' ';
        // The whole conversion applies to each element, not to the list: %3d of a list of 1 and 2
        // gives "[  1   2]".
        FormatOne(out, verbText, verb, conv, items[i]);
      }
      out += ']';
      return;
    }
    case Kind::kRecord:
      out += "{}";
      return;
  }
  BadVerb(out, verbText, v);
}

// Reads a width or precision at format[*i]: digits, or '*' taking an int
// argument. Returns false when it is not acceptable.
bool ReadNumber(std::string_view format, size_t* i, std::span<const Value> args, size_t* argi,
                int* value, bool* present, bool* negative) {
  *negative = false;
  if (*i < format.size() && format[*i] == '*') {
    ++*i;
    *present = true;
    if (*argi >= args.size() || args[*argi].kind() != Kind::kInt) {
      // An argument of the wrong kind is still consumed, so the verb that follows takes the next
      // one.
      if (*argi < args.size()) ++*argi;
      return false;
    }
    std::int64_t v = args[(*argi)++].AsInt();
    if (v < 0) {
      *negative = true;
      v = -v;
    }
    if (v > kMaxWidth) return false;
    *value = static_cast<int>(v);
    return true;
  }
  std::int64_t v = 0;
  bool any = false;
  while (*i < format.size() && format[*i] >= '0' && format[*i] <= '9') {
    // Stops accumulating once past the maximum, so a long run of digits cannot overflow v, yet all
    // of them are consumed and none is taken for the verb.
    if (v <= kMaxWidth) v = v * 10 + (format[*i] - '0');
    ++*i;
    any = true;
  }
  // Having no number is acceptable and leaves value and present as the caller set them.
  if (!any) return true;
  *present = true;
  if (v > kMaxWidth) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

bool AppendPrintf(std::string& out, std::string_view format, std::span<const Value> args,
                  size_t limit) {
  size_t start = out.size();
  size_t argi = 0;
  size_t i = 0;
  while (i < format.size()) {
    // Tested between conversions, so the output can pass the limit by one conversion before this
    // returns false.
    if (out.size() - start > limit) return false;
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, pct - i);
    i = pct + 1;
    Conversion conv;
    // Flags may come in any order and may repeat. A leading 0 is taken here, so %05d means the
    // zero flag and width 5.
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '-')
        conv.minus = true;
      else if (c == '+')
        conv.plus = true;
      else if (c == '#')
        conv.sharp = true;
      else if (c == ' ')
        conv.space = true;
      else if (c == '0')
        conv.zero = true;
      else
        break;
    }
    bool negative;
    if (!ReadNumber(format, &i, args, &argi, &conv.width, &conv.hasWidth, &negative)) {
      // The conversion goes on without a width, so its argument is still printed after the
      // message.
      out += "%!(BADWIDTH)";
      conv.hasWidth = false;
    }
    // A negative "*" width means left alignment. This must come before the precision is read, as
    // that call overwrites negative.
    if (negative) conv.minus = true;
    if (i < format.size() && format[i] == '.') {
      ++i;
      // Set before reading, so a bare "." counts as precision 0.
      conv.hasPrec = true;
      if (!ReadNumber(format, &i, args, &argi, &conv.prec, &conv.hasPrec, &negative) || negative) {
        out += "%!(BADPREC)";
        conv.hasPrec = false;
      }
    }
    // Zeros on the right would change the number, so left alignment wins over zero padding.
    if (conv.minus) conv.zero = false;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    std::int32_t r;
    int n = DecodeUtf8(format.substr(i), &r);
    std::string_view verbText = format.substr(i, n);
    char verb = n == 1 ? format[i] : '?';
    i += n;
    // "%%" uses up no argument, and flags or a width in front of it have no effect.
    if (verb == '%' && n == 1) {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out += verbText;
      out += "(MISSING)";
      continue;
    }
    // A verb longer than one byte is passed as '\0', which matches no case, so scalar values
    // report it through BadVerb with its full text.
    FormatOne(out, verbText, n == 1 ? verb : '\0', conv, args[argi++]);
  }
  // Also reached after a format that ends without a verb, so its unused arguments are listed too.
  // "%d" with 1 and "x" gives "1%!(EXTRA string=x)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      if (args[k].IsNil()) {
        out += "<nil>";
      } else {
        out += args[k].TypeName();
        out += '=';
        args[k].AppendTo(out);
      }
    }
    out += ')';
  }
  return out.size() - start <= limit;
}

}  // namespace porch::tmpl
