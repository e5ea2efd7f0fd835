// Test helper: response texts with their "Date" values masked, so that
// whole responses can be compared byte for byte.
#pragma once

#include <string>

namespace porch::http {

// `text` with the value of every "Date: " field that holds an IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT") replaced by "<date>".
inline std::string MaskDates(std::string text) {
  // "Www, DD Mmm YYYY HH:MM:SS GMT": letters, digits and fixed bytes.
  static constexpr char kShape[] = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  constexpr size_t kLength = sizeof kShape - 1;
  const std::string field = "Date: ";
  size_t at = 0;
  while ((at = text.find(field, at)) != std::string::npos) {
    size_t value = at + field.size();
    bool fits = text.size() - value >= kLength;
    for (size_t i = 0; fits && i < kLength; ++i) {
      char c = text[value + i];
      char s = kShape[i];
      if (s == 'A') {
        fits = c >= 'A' && c <= 'Z';
      } else if (s == 'a') {
        fits = c >= 'a' && c <= 'z';
      } else if (s == '0') {
        fits = c >= '0' && c <= '9';
      } else {
        fits = c == s;
      }
    }
    if (fits) text.replace(value, kLength, "<date>");
    at = value;
  }
  return text;
}

}  // namespace porch::http
