// ASCII character classes and case folding, for the protocol and markup
// texts that define their words in ASCII only (HTTP fields and dates, HTML
// tag and attribute names, URL schemes, template syntax).
//
// Unlike <cctype>, nothing here depends on the locale or takes an int that
// must fit unsigned char: every byte from 0x80 up is outside every class and
// folds to itself. Constants and pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace porch {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

// tchar of HTTP (RFC 9110 section 5.6.2): the bytes of a token, such as a
// field name, a method or a media type.
constexpr bool IsTokenChar(char c) {
  if (IsAsciiAlnum(c)) return true;
  for (char t : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == t) return true;
  }
  return false;
}

// Whether `s` is a token: one or more tchar.
constexpr bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Optional white space of HTTP: space and horizontal tab.
constexpr bool IsOws(char c) { return c == ' ' || c == '\t'; }

// `s` without the optional white space around it.
constexpr std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && IsOws(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsOws(s.back())) s.remove_suffix(1);
  return s;
}

// Calls fn(element) for each element of a list separated by `separator`
// (a comma-separated field value, the pairs of a Cookie field), each with
// the optional white space around it removed, empty ones included. Stops
// early when fn returns false; returns false when it did.
template <typename Fn>
constexpr bool ForEachListElement(std::string_view list, char separator, Fn fn) {
  for (;;) {
    size_t at = list.find(separator);
    if (!fn(TrimOws(list.substr(0, at)))) return false;
    if (at == std::string_view::npos) return true;
    list.remove_prefix(at + 1);
  }
}

// ASCII white space as HTML and URLs define it: tab, line feed, form feed,
// carriage return and space.
constexpr bool IsAsciiWhitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// c with A-Z mapped to a-z; every other byte unchanged.
constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
// c with a-z mapped to A-Z; every other byte unchanged.
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether a and b are equal once A-Z is folded to a-z.
constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether `s` begins with `prefix`, folding A-Z to a-z.
constexpr bool AsciiStartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualFold(s.substr(0, prefix.size()), prefix);
}

// Whether `needle` occurs in `hay`, folding A-Z to a-z. The empty needle
// occurs everywhere.
constexpr bool AsciiContainsFold(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (AsciiEqualFold(hay.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace porch
