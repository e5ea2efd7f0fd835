// UTF-8: decoding one sequence into its code point, checking a whole text and
// encoding one code point. Valid means what RFC 3629 allows: no overlong
// forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF. The functions
// keep no state and are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace porch {

// The length (1 to 4) of the valid UTF-8 sequence that starts at s[i], or 0
// when the bytes there are not one: a stray continuation byte, a lead byte
// never used, an overlong form, a surrogate, a code point above U+10FFFF or
// a sequence cut short by the end of s.
// REQUIRES: i < s.size().
// Inline and free of the code point arithmetic because the JSON escaper
// calls it for every byte from 0x80 up on its hot path.
inline size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const size_t n = s.size() - i;
  const unsigned char c = p[0];
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && cont(p[1])) ? 2 : 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(p[2])) return 0;
    if (c == 0xE0) lo = 0xA0;  // below: overlong
    if (c == 0xED) hi = 0x9F;  // above: surrogates
    return (p[1] >= lo && p[1] <= hi) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(p[2]) || !cont(p[3])) return 0;
    if (c == 0xF0) lo = 0x90;  // below: overlong
    if (c == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
    return (p[1] >= lo && p[1] <= hi) ? 4 : 0;
  }
  return 0;
}

// Decodes the UTF-8 sequence that starts at s[i]. Returns its length (1 to 4)
// and sets *cp to its code point; returns 0, leaving *cp alone, when the
// bytes there are not a valid sequence (as for Utf8SequenceLength).
// REQUIRES: i < s.size().
inline size_t DecodeUtf8(std::string_view s, size_t i, uint32_t* cp) {
  static constexpr uint32_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  const size_t len = Utf8SequenceLength(s, i);
  if (len == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  uint32_t v = p[0] & kLeadMask[len];
  for (size_t k = 1; k < len; ++k) v = v << 6 | (p[k] & 0x3Fu);
  *cp = v;
  return len;
}

// True when the whole of s is valid UTF-8 (the empty text included), false
// at the first byte that does not start a valid sequence.
bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 encoding of cp (1 to 4 bytes). A surrogate is encoded
// like any other code point; the caller decides whether it may stand.
// REQUIRES: cp <= 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace porch
