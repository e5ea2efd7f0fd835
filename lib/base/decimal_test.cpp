/*
 * Checks the decimal writers and the length reader against tables of literal texts, many at the
 * ends of the integer ranges. Appending and the self-held buffer run on the same values, so the
 * two must agree.
 */
#include "lib/base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace porch {
namespace {

TEST(DecimalTest, AppendsAfterWhatIsThere) {
  struct Case {
    int64_t v;
    const char* want;
  };
  const Case cases[] = {
      {0, "x0"},
      {7, "x7"},
      {-12, "x-12"},
      {1000000, "x1000000"},
      {std::numeric_limits<int64_t>::max(), "x9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "x-9223372036854775808"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendDecimal(out, c.v);
    EXPECT_EQ(out, c.want);
    // Skips the "x" that only the appended text carries.
    EXPECT_EQ(DecimalText(c.v).view(), c.want + 1);
  }
}

TEST(DecimalTest, EveryIntegerType) {
  std::string out;
  AppendDecimal(out, std::numeric_limits<uint64_t>::max());
  out += ' ';
  AppendDecimal(out, 404);
  out += ' ';
  // An unsigned char must come out as the number 255, not as a character byte.
  AppendDecimal(out, static_cast<unsigned char>(255));
  out += ' ';
  AppendDecimal(out, static_cast<short>(-1));
  EXPECT_EQ(out, "18446744073709551615 404 255 -1");
  EXPECT_EQ(DecimalText(std::numeric_limits<uint64_t>::max()).view(), "18446744073709551615");
}

TEST(DecimalTest, FixedWidthDigits) {
  struct Case {
    uint64_t v;
    int width;
    const char* want;
  };
  const Case cases[] = {
      {5000000, 9, "005000000"},
      {918273645, 9, "918273645"},
      {7, 1, "7"},
      {1234, 2, "34"},  // the last digits only
      {0, 3, "000"},
  };
  for (const Case& c : cases) {
    // Widths in the table must stay within these 10 bytes, since PutDigits checks no bound.
    char buf[10] = {};
    PutDigits(buf, c.v, c.width);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(c.width)), c.want);
  }
}

TEST(DecimalTest, ParseLength) {
  struct Case {
    std::string_view text;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"4064", 4064},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},  // past the largest int64
      {"", -1},
      {"+5", -1},
      {"-5", -1},
      {" 5", -1},
      {"5 ", -1},
      {"1e3", -1},
  };
  // Before the last digit of the INT64_MAX text v is 922337203685477580: a 7 passes because
  // (INT64_MAX - 7) / 10 equals v, while for an 8 the limit is one less, so -1 comes back before v
  // can overflow.
  for (const Case& c : cases) EXPECT_EQ(ParseLength(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace porch
