/*
 * Checks ParseByteRanges and ParseDecimal against fixed inputs. A table pairs each header and file
 * size with an outcome and, for kPartial, the exact ranges in client order. A second test feeds
 * very long headers to show that storage stays bounded by the file size while syntax is still
 * checked to the end. The last one probes ParseDecimal at both ends of int64.
 */
#include "web/static/ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace porch::web {
namespace {

struct Case {
  std::string header;
  int64_t size;
  RangeOutcome outcome;
  // Left empty for the other outcomes, where the parser's vector has no meaning and is not
  // compared.
  std::vector<ByteRange> ranges;  // for kPartial
};

// Makes failure messages readable: {{0, 2}, {4, 2}} becomes "0+2 4+2 ", start and length rather
// than first and last.
std::string Show(const std::vector<ByteRange>& rs) {
  std::string s;
  for (const ByteRange& r : rs) s += std::to_string(r.start) + "+" + std::to_string(r.length) + " ";
  return s;
}

TEST(ParseByteRanges, Table) {
  using O = RangeOutcome;
  // Some rows turn on where an element is split, which is at its first "-". "0--0" gives "0" and
  // "-0", and a last position may carry a minus, so it is 0. "-1-2" gives an empty first and
  // "1-2", which is no number. For "-5,-6" the lengths 5 + 6 = 11 exceed 10, so the file is served
  // whole.
  const Case cases[] = {
      // Simple and open ranges.
      {"bytes=0-999", 1000, O::kPartial, {{0, 1000}}},
      {"bytes=0-", 1000, O::kPartial, {{0, 1000}}},
      {"bytes=10-19", 1000, O::kPartial, {{10, 10}}},
      {"bytes=999-", 1000, O::kPartial, {{999, 1}}},
      {"bytes=0-9999", 10, O::kPartial, {{0, 10}}},
      {"bytes=5-5", 10, O::kPartial, {{5, 1}}},
      // An end exactly at the size is clamped to the last byte.
      {"bytes=5-10", 10, O::kPartial, {{5, 5}}},
      {"bytes=0-10", 10, O::kPartial, {{0, 10}}},
      // Suffix ranges.
      {"bytes=-5", 3, O::kPartial, {{0, 3}}},
      {"bytes=-3", 10, O::kPartial, {{7, 3}}},
      {"bytes=-+3", 10, O::kPartial, {{7, 3}}},
      {"bytes=-0", 10, O::kNoOverlap, {}},
      {"bytes=-0", 0, O::kWhole, {}},
      {"bytes=-5", 0, O::kWhole, {}},
      {"bytes=-99999999999999999999", 10, O::kInvalid, {}},
      {"bytes=-9223372036854775807", 10, O::kPartial, {{0, 10}}},
      {"bytes=--5", 10, O::kInvalid, {}},
      {"bytes=-", 10, O::kInvalid, {}},
      {"bytes=-x", 10, O::kInvalid, {}},
      // Beyond the content.
      {"bytes=10-", 10, O::kNoOverlap, {}},
      {"bytes=10-20", 10, O::kNoOverlap, {}},
      {"bytes=0-1,20-30", 10, O::kPartial, {{0, 2}}},
      {"bytes=20-30,0-1", 10, O::kPartial, {{0, 2}}},
      {"bytes=0-", 0, O::kWhole, {}},
      {"bytes=0-0", 0, O::kWhole, {}},
      {"bytes=9223372036854775807-", 10, O::kNoOverlap, {}},
      // The end of an element past the content is never read.
      {"bytes=20-5", 10, O::kNoOverlap, {}},
      {"bytes=20-x", 10, O::kNoOverlap, {}},
      {"bytes=5-2", 0, O::kWhole, {}},
      // Several ranges: order kept, never merged.
      {"bytes=0-1,4-5", 10, O::kPartial, {{0, 2}, {4, 2}}},
      {"bytes=4-5,0-1", 10, O::kPartial, {{4, 2}, {0, 2}}},
      {"bytes=0-1,1-2", 10, O::kPartial, {{0, 2}, {1, 2}}},
      {"bytes=0-4,0-4", 10, O::kPartial, {{0, 5}, {0, 5}}},
      {"bytes=0-9,0-9", 10, O::kWhole, {}},
      {"bytes=0-9,0-0", 10, O::kWhole, {}},
      {"bytes=-5,-6", 10, O::kWhole, {}},
      {"bytes=0-9,0-9,x", 10, O::kInvalid, {}},
      {"bytes=0-9,0-9,20-", 10, O::kWhole, {}},
      // White space and empty elements.
      {"bytes= 0 - 1 ,\t4-5\r\n", 10, O::kPartial, {{0, 2}, {4, 2}}},
      {"bytes=,,0-1,,", 10, O::kPartial, {{0, 2}}},
      {"bytes=", 10, O::kWhole, {}},
      {"bytes=,, ,", 10, O::kWhole, {}},
      {"bytes=", 0, O::kWhole, {}},
      // Numbers.
      {"bytes=+1-+2", 10, O::kPartial, {{1, 2}}},
      {"bytes=0--0", 10, O::kPartial, {{0, 1}}},
      {"bytes=1--0", 10, O::kInvalid, {}},
      {"bytes=00000000000000000000001-2", 10, O::kPartial, {{1, 2}}},
      {"bytes=0-99999999999999999999", 10, O::kInvalid, {}},
      {"bytes=99999999999999999999-", 10, O::kInvalid, {}},
      {"bytes=0-9223372036854775807", 10, O::kPartial, {{0, 10}}},
      {"bytes=1_0-20", 100, O::kInvalid, {}},
      {"bytes=0x1-2", 100, O::kInvalid, {}},
      {"bytes=1 2-20", 100, O::kInvalid, {}},
      {"bytes=+-2", 100, O::kInvalid, {}},
      // Malformed.
      {"bytes=5-2", 10, O::kInvalid, {}},
      {"bytes=5", 10, O::kInvalid, {}},
      {"bytes=a-b", 10, O::kInvalid, {}},
      {"bytes=20-30,5-2", 10, O::kInvalid, {}},
      {"bytes=0-1,x", 10, O::kInvalid, {}},
      {"items=0-1", 10, O::kInvalid, {}},
      {"Bytes=0-1", 10, O::kInvalid, {}},
      {"bytes =0-1", 10, O::kInvalid, {}},
      {" bytes=0-1", 10, O::kInvalid, {}},
      {"bytes", 10, O::kInvalid, {}},
      {"bytes=-1-2", 10, O::kInvalid, {}},
  };
  std::vector<ByteRange> got;
  for (const Case& c : cases) {
    // Stale entries are put in before each call, so a parser that appended without clearing would
    // fail the comparison.
    got.assign(3, ByteRange{7, 7});
    RangeOutcome outcome = ParseByteRanges(c.header, c.size, got);
    EXPECT_EQ(outcome, c.outcome) << c.header << " size " << c.size;
    // Skips the ranges when the outcome is already wrong, so one fault is not reported twice.
    if (c.outcome == RangeOutcome::kPartial && outcome == c.outcome) {
      EXPECT_EQ(got, c.ranges) << c.header << ": " << Show(got);
    }
  }
}

TEST(ParseByteRanges, ThousandsOfRangesStayBounded) {
  // 100000 one-byte ranges over a 1000-byte file: more bytes than the file,
  // so the file is served whole and at most the first ranges are kept.
  std::string header = "bytes=";
  // Repeats of the same byte count in full, as overlaps are not merged: the lengths sum to 100000.
  for (int i = 0; i < 100000; ++i) header += (i ? ",0-0" : "0-0");
  std::vector<ByteRange> got;
  EXPECT_EQ(ParseByteRanges(header, 1000, got), RangeOutcome::kWhole);
  // Clearing a vector keeps its capacity, so this shows the peak: 1000 ranges are stored before
  // the next one exceeds the size. It must come before the 100000-byte call, which grows the same
  // vector.
  EXPECT_LE(got.capacity(), 2048u);
  // The same within the size: every range kept, in order.
  EXPECT_EQ(ParseByteRanges(header, 100000, got), RangeOutcome::kPartial);
  EXPECT_EQ(got.size(), 100000u);
  // A malformed element at the very end still makes the header invalid.
  header += ",z";
  // The sum passes 1000 long before the "z", so this fails if parsing stops once the file is to be
  // served whole.
  EXPECT_EQ(ParseByteRanges(header, 1000, got), RangeOutcome::kInvalid);
}

TEST(ParseDecimal, Limits) {
  int64_t v = 0;
  EXPECT_TRUE(ParseDecimal("9223372036854775807", false, &v));
  EXPECT_EQ(v, INT64_MAX);
  // The digits accumulate as a negative number and reach INT64_MIN without overflow; only the
  // final change of sign has no int64 result, so it is refused there.
  EXPECT_FALSE(ParseDecimal("9223372036854775808", false, &v));
  EXPECT_TRUE(ParseDecimal("-9223372036854775808", true, &v));
  EXPECT_EQ(v, INT64_MIN);
  // Refused at the last digit, 9 > 8, before the multiplication could overflow.
  EXPECT_FALSE(ParseDecimal("-9223372036854775809", true, &v));
  // Without allowMinus the "-" is not taken as a sign and fails the digit check.
  EXPECT_FALSE(ParseDecimal("-1", false, &v));
  EXPECT_TRUE(ParseDecimal("+0", false, &v));
  EXPECT_EQ(v, 0);
  // Removing the sign leaves no digits, which is refused like an empty text.
  EXPECT_FALSE(ParseDecimal("+", false, &v));
  EXPECT_FALSE(ParseDecimal("", false, &v));
  EXPECT_FALSE(ParseDecimal("1e3", false, &v));
}

}  // namespace
}  // namespace porch::web
