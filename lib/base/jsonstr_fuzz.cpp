// Fuzz target for the JSON string escaping: the escaped text holds no control
// byte, no "<", ">" or "&" and no bare quote, is valid UTF-8, and unescapes
// to the input with each byte that is not valid UTF-8 replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base/jsonstr.h"
#include "lib/base/utf8.h"

namespace {

// Decodes one UTF-8 sequence by code point ranges (a second, independent
// reading of validity); returns its length, or 0 when invalid.
size_t DecodeOne(std::string_view s, size_t i, uint32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    v = v << 6 | (b(k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  porch::AppendJsonEscaped(out, in);

  std::string expected;  // the input with invalid bytes replaced
  for (size_t i = 0; i < in.size();) {
    uint32_t cp;
    size_t len = DecodeOne(in, i, &cp);
    if (len == 0) {
      porch::AppendUtf8(expected, 0xFFFD);
      ++i;
    } else {
      expected.append(in.substr(i, len));
      i += len;
    }
  }

  std::string decoded;
  for (size_t i = 0; i < out.size();) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == '&') std::abort();
    if (c != '\\') {
      uint32_t cp;
      size_t len = DecodeOne(out, i, &cp);
      if (len == 0) std::abort();  // output must be valid UTF-8
      decoded.append(out, i, len);
      i += len;
      continue;
    }
    if (i + 1 >= out.size()) std::abort();
    char e = out[i + 1];
    i += 2;
    switch (e) {
      case '"':
        decoded += '"';
        break;
      case '\\':
        decoded += '\\';
        break;
      case 'b':
        decoded += '\b';
        break;
      case 'f':
        decoded += '\f';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 'r':
        decoded += '\r';
        break;
      case 't':
        decoded += '\t';
        break;
      case 'u': {
        if (i + 4 > out.size()) std::abort();
        uint32_t cp = static_cast<uint32_t>(std::strtoul(out.substr(i, 4).c_str(), nullptr, 16));
        porch::AppendUtf8(decoded, cp);
        i += 4;
        break;
      }
      default:
        std::abort();
    }
  }
  if (decoded != expected) std::abort();
  return 0;
}
