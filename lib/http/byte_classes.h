// Byte classes of the HTTP/1.1 grammar (RFC 9110, RFC 9112): one table
// (tchar as lib/base/ascii.h has it),
// built at compile time, read by the request parser and the chunked
// decoder (included by their .cpp files only). Stateless.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "lib/base/ascii.h"

namespace porch::http {

enum ByteClass : uint8_t {
  kToken = 1,       // tchar (RFC 9110 section 5.6.2)
  kTargetByte = 2,  // may appear in a request-target: no control byte, no space
  kValueByte = 4,   // field-vchar, SP or HTAB (obs-text included)
  kHostByte = 8,    // reg-name, IP literal and port characters
  kHexDigit = 16,
  kSchemeByte = 32,  // ALPHA DIGIT "+" "-" "."
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  auto mark = [&t](const char* chars, uint8_t cls) {
    for (const char* p = chars; *p; ++p) t[static_cast<unsigned char>(*p)] |= cls;
  };
  for (int c = 0; c < 256; ++c) {
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    if (IsTokenChar(static_cast<char>(c))) t[c] |= kToken;
    if (alpha || digit) t[c] |= kHostByte | kSchemeByte;
    if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) t[c] |= kHexDigit;
    if ((c > 0x20 && c < 0x7f) || c >= 0x80) t[c] |= kTargetByte;
    if ((c >= 0x20 && c < 0x7f) || c >= 0x80 || c == '\t') t[c] |= kValueByte;
  }
  mark("-._~!$&'()*+,;=%:[]@", kHostByte);
  mark("+-.", kSchemeByte);
  return t;
}

inline constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

inline bool Is(char c, uint8_t cls) { return kClasses[static_cast<unsigned char>(c)] & cls; }

inline bool All(std::string_view s, uint8_t cls) {
  for (char c : s) {
    if (!Is(c, cls)) return false;
  }
  return true;
}

inline int HexValue(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace porch::http
