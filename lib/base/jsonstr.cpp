#include "lib/base/jsonstr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lib/base/hex.h"
#include "lib/base/utf8.h"

namespace porch {
namespace {

// Per byte: 0 copy unchanged; 1 needs an escape or a UTF-8 check.
constexpr std::array<bool, 256> MakeSpecialTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
  }
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecialTable();

// The short escapes: the letter after the backslash, or 0 for \u00hh.
constexpr std::array<char, 128> MakeShortTable() {
  std::array<char, 128> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}
constexpr std::array<char, 128> kShort = MakeShortTable();

// True when any of the 8 bytes at p needs a look: a byte below 0x20 or from
// 0x80 up, or one of " \\ < > &. Word-at-a-time, so runs of plain text are
// skipped 8 bytes per step.
inline bool AnySpecial8(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, p, 8);
  auto hasByte = [&](unsigned char c) {
    uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHigh;
  };
  uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below | hasByte('"') | hasByte('\\') | hasByte('<') | hasByte('>') |
          hasByte('&')) != 0;
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n && !AnySpecial8(p + i)) i += 8;
    if (i >= n) break;
    unsigned char c = p[i];
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = Utf8SequenceLength(s, i);
      // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript.
      bool lineSep = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8;
      if (len != 0 && !lineSep) {
        i += len;
        continue;
      }
      out.append(s.data() + run, i - run);
      if (len == 0) {
        out.append("\\ufffd", 6);
        i += 1;
      } else {
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        i += 3;
      }
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (char e = kShort[c]; e != 0) {
      char esc[2] = {'\\', e};
      out.append(esc, 2);
    } else {
      char esc[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
      out.append(esc, 6);
    }
    run = ++i;
  }
  out.append(s.data() + run, n - run);
}

}  // namespace porch
