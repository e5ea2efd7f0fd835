#include "lib/base/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "lib/base/hex.h"
#include "lib/base/utf8.h"

namespace porch {
namespace {

struct Range {
  uint32_t lo;
  uint32_t hi;  // inclusive
};

// Code points at or above U+0080 that are not printable, sorted. Printable
// means a letter, mark, number, punctuation or symbol (and the ASCII space,
// handled with the rest of ASCII). The table covers:
//   - the C1 controls U+0080-U+009F;
//   - every space and separator except U+0020 (no-break space, Ogham space,
//     U+2000-U+200A, line and paragraph separators, U+202F, U+205F, U+3000);
//   - the format characters (soft hyphen, Arabic number signs, zero-width
//     characters U+200B-U+200F, bidirectional controls U+202A-U+202E and
//     U+2066-U+206F, invisible operators U+2060-U+2064, byte order mark,
//     interlinear annotation U+FFF9-U+FFFB, the format characters of planes 1
//     and 14 such as the Egyptian and musical controls and the tag
//     characters);
//   - surrogates, private use areas (U+E000-U+F8FF, planes 15 and 16) and the
//     noncharacters U+FDD0-U+FDEF (U+xFFFE and U+xFFFF are tested by rule);
//   - the few unassigned code points of the Greek, Armenian and Specials
//     blocks, and the large unassigned areas of planes 2, 3, 4-13 and 14.
// Other unassigned code points of planes 0 and 1 count as printable: a full
// table of unassigned code points is larger than this use deserves.
constexpr Range kNotPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0378, 0x0379},   {0x0380, 0x0383},
    {0x038B, 0x038B},   {0x038D, 0x038D},   {0x03A2, 0x03A2},   {0x0530, 0x0530},
    {0x0557, 0x0558},   {0x058B, 0x058C},   {0x0590, 0x0590},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x2FA1E, 0x2FFFF}, {0x3134B, 0x3134F}, {0x323B0, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool IsPrintable(uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // noncharacters U+xFFFE, U+xFFFF
  const Range* end = std::end(kNotPrintable);
  const Range* r = std::upper_bound(std::begin(kNotPrintable), end, cp,
                                    [](uint32_t v, const Range& x) { return v < x.lo; });
  if (r == std::begin(kNotPrintable)) return true;
  --r;
  return cp > r->hi;
}

void AppendHexByte(std::string& out, unsigned char c) {
  const char esc[4] = {'\\', 'x', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
  out.append(esc, 4);
}

void AppendCodePointEscape(std::string& out, uint32_t cp) {
  int digits = cp > 0xFFFF ? 8 : 4;
  out += '\\';
  out += digits == 8 ? 'U' : 'u';
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kLowerHexDigits[(cp >> shift) & 0xF];
}

// The ASCII controls that have a letter escape of their own, and the letters.
constexpr std::string_view kLetterControls = "\a\b\f\n\r\t\v";
constexpr std::string_view kLetters = "abfnrtv";

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Runs of printable ASCII other than the quote and backslash go as they are.
    size_t j = i;
    while (j < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++j;
    }
    out.append(s.data() + i, j - i);
    i = j;
    if (i == s.size()) break;

    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x80) {
      if (size_t k = kLetterControls.find(static_cast<char>(c)); k != std::string_view::npos) {
        out += '\\';
        out += kLetters[k];
      } else {
        AppendHexByte(out, c);
      }
      ++i;
    } else {
      uint32_t cp = 0;
      size_t n = DecodeUtf8(s, i, &cp);
      if (n == 0) {
        AppendHexByte(out, c);
        ++i;
      } else {
        if (IsPrintable(cp)) {
          out.append(s.data() + i, n);
        } else {
          AppendCodePointEscape(out, cp);
        }
        i += n;
      }
    }
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

}  // namespace porch
