// Fuzz target for the message quoting rule: the quoted text holds no control
// byte and unquotes back to exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base/quote.h"
#include "lib/base/utf8.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case hex is never written
}

// Reverses AppendQuoted; aborts on anything it would never write.
std::string Unquote(std::string_view q) {
  // The size test also rejects a lone quote, which would pass as both front and back.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') abort();
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    unsigned char c = static_cast<unsigned char>(q[i]);
    if (c < 0x20 || c == 0x7F || c == '"') abort();
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) abort();
    char e = q[i + 1];
    // The two strings are matched by index: "n" is at 3 in kLetters, and so is the newline in
    // kBytes.
    static constexpr std::string_view kLetters = "abfnrtv", kBytes = "\a\b\f\n\r\t\v";
    if (size_t k = kLetters.find(e); k != std::string_view::npos) {
      out += kBytes[k];
      i += 2;
    } else if (e == '"' || e == '\\') {
      out += e;
      i += 2;
    } else {
      size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
      // i is still at the backslash, so the digits start at i + 2 and must end within the text.
      if (digits == 0 || i + 2 + digits > q.size()) abort();
      uint32_t v = 0;
      for (size_t k = 0; k < digits; ++k) {
        int h = HexValue(q[i + 2 + k]);
        if (h < 0) abort();
        // Each digit shifts in four bits: "200b" gives 0x2, 0x20, 0x200, 0x200b. Eight digits just
        // fill the 32 bits.
        v = v << 4 | static_cast<uint32_t>(h);
      }
      // A \x escape stands for one raw byte, not a code point: \xff must come back as the byte FF,
      // while U+00FF in UTF-8 would be two bytes.
      if (e == 'x') {
        out += static_cast<char>(v);
      } else {
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) abort();
        porch::AppendUtf8(out, v);
      }
      i += 2 + digits;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string quoted = porch::Quote(in);
  // Exact equality also covers invalid UTF-8, since the quoting keeps such bytes as \x escapes
  // rather than replacing them.
  if (Unquote(quoted) != in) abort();
  return 0;
}
