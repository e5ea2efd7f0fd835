/*
 * Checks the digit values and reads both alphabets back through HexDigitValue.
 */
#include "lib/base/hex.h"

#include <gtest/gtest.h>

#include <string_view>

namespace porch {
namespace {

TEST(HexTest, DigitValue) {
  struct Case {
    char c;
    int want;
  };
  const Case cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
      {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xff', -1},
  };
  // The rejected characters include the direct neighbours of each range: '/' and ':', '@' and 'G',
  // '`' and 'g'.
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.want) << c.c;
}

TEST(HexTest, DigitsReadBackToTheirIndex) {
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HexDigitValue(kLowerHexDigits[v]), v);
    EXPECT_EQ(HexDigitValue(kUpperHexDigits[v]), v);
  }
  // The loop accepts either case, so only these comparisons fix which alphabet is lower and which
  // upper.
  EXPECT_EQ(std::string_view(kLowerHexDigits), "0123456789abcdef");
  EXPECT_EQ(std::string_view(kUpperHexDigits), "0123456789ABCDEF");
}

}  // namespace
}  // namespace porch
