// Decimal text of integers, appended to a caller's string without a
// temporary: the one way counts, sizes, statuses and line numbers are
// written. Pure; safe from any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace porch {

// Appends v in decimal: "-12", "0", "18446744073709551615". Never fails.
template <class Int>
requires std::is_integral_v<Int>
inline void AppendDecimal(std::string& out, Int v) {
  char buf[24];  // the longest 64-bit value, sign included, is 20 characters
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The decimal text of v held in a buffer of its own, for a caller that needs
// a view rather than an append: DecimalText(42).view() is "42". The view
// lives as long as this object.
class DecimalText {
 public:
  template <class Int>
  requires std::is_integral_v<Int>
  explicit DecimalText(Int v) {
    size_ = static_cast<size_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_);
  }
  std::string_view view() const { return std::string_view(buf_, size_); }

 private:
  char buf_[24];  // as in AppendDecimal
  size_t size_;
};

// Reads a non-negative decimal length: one or more digits and nothing else
// (no sign, no white space), as a Content-Length value or a byte position.
// Returns -1 for anything else, or a value beyond the largest int64.
constexpr int64_t ParseLength(std::string_view s) {
  if (s.empty()) return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    int d = c - '0';
    if (v > (INT64_MAX - d) / 10) return -1;
    v = v * 10 + d;
  }
  return v;
}

// Writes v (0..99) as two digits at p: the fields of date and time texts.
inline void PutTwoDigits(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// Writes the last `width` decimal digits of v at p, zeros kept on the left:
// fractions of a second (PutDigits(p, 5000000, 9) writes "005000000").
inline void PutDigits(char* p, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace porch
