// Hexadecimal digits: the two digit alphabets and the value of one digit.
// Constants and pure functions; safe from any thread.
#pragma once

namespace porch {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value (0 to 15) of the hexadecimal digit c, either case; -1 when c is
// not a hexadecimal digit.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace porch
