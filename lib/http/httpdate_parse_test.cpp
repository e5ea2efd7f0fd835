/*
 * Pins down HTTP-date parsing with tables of texts and expected epoch seconds, covering accepted
 * forms, rejected spellings, the two-digit year window, and the trip from formatter to parser and
 * back. Fixed clocks go to ParseHttpDateAt, so the year rule gives the same answer whenever the
 * tests run. The form and rejection tables also go through ParseHttpDate, which uses the real
 * clock. Expected values in the year window test are built with DaysFromCivil, which a test of its
 * own holds to literal day counts.
 */
#include "lib/http/httpdate_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/http/calendar.h"
#include "lib/http/httpdate.h"

namespace porch::http {
namespace {

// 2026-06-01 00:00:00 UTC.
constexpr time_t k2026 = 1780272000;
// 2090-06-01 00:00:00 UTC.
constexpr time_t k2090 = 3800217600;

struct Case {
  const char* text;
  bool ok;
  // Seconds since the epoch, negative before 1970: one second before it, 1969-12-31 23:59:59, is
  // -1.
  time_t want;
};

TEST(ParseHttpDate, Forms) {
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Sun Nov 06 08:49:37 1994", true, 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", true, -1},
      {"Thu, 29 Feb 2024 12:00:00 GMT", true, 1709208000},
      {"Fri, 31 Dec 9999 23:59:59 GMT", true, 253402300799},
      {"Sat, 01 Jan 0000 00:00:00 GMT", true, -62167219200},
      {"Tue, 29 Feb 2000 00:00:00 GMT", true, 951782400},
      // A leap second is the first second of the next minute.
      {"Wed, 31 Dec 2008 23:59:60 GMT", true, 1230768000},
      // The day name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Monday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Wednesday, 09-Nov-94 08:49:37 GMT", true, 784370977},
  };
  // The rows with year 94 also hold at the real clock: 94 means 1994 until 2044, when 2094 comes
  // within 50 years.
  for (const Case& c : cases) {
    std::optional<time_t> got = ParseHttpDateAt(c.text, k2026);
    // Has to stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
    std::optional<time_t> now = ParseHttpDate(c.text);
    ASSERT_TRUE(now.has_value()) << c.text;
    EXPECT_EQ(*now, c.want) << c.text;
  }
}

// Covers spacing, letter case, field widths, ranges and mixed forms. Day limits follow month and
// year: 31 Nov fails because November has 30 days, and 29 Feb 1900 because a century year not
// divisible by 400 is no leap year.
TEST(ParseHttpDate, Rejects) {
  const char* bad[] = {
      "",
      "Sun",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun,  06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Nov +994 08:49:37 GMT",
      "Sun, -6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:3x GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",
      "Sun, 32 Jan 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 23:60:00 GMT",
      "Sun, 06 Nov 1994 23:59:61 GMT",
      "Sun, 06 Nov 1994 99:99:99 GMT",
      "Sun, 06 Xyz 1994 08:49:37 GMT",
      "Son, 06 Nov 1994 08:49:37 GMT",
      "Sun; 06 Nov 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sundai, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 UTC",
      "Sunday, 06-Nov-94 08:49:37 GMTX",
      "Sunday,06-Nov-94 08:49:37 GMT",
      "Sunday, 31-Jun-94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 ",
      "Sun Nov  0 08:49:37 1994",
      "Sun Nov 31 08:49:37 1994",
      "Sun Nov x6 08:49:37 1994",
      "Sunday Nov  6 08:49:37 1994",
      "Sun, 06 Nov 1994 08:49:37 GMT\r\n",
      "99999999999999999999999999999999999999",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(ParseHttpDateAt(text, k2026).has_value()) << text;
    EXPECT_FALSE(ParseHttpDate(text).has_value()) << text;
  }
  // The explicit length covers the whole 29-character date. Index 20 is the tens digit of the
  // minutes, and overwriting it leaves the size at 29, so the parser sees the NUL and the text
  // after it; a plain C string would end there.
  std::string withNul("Sun, 06 Nov 1994 08:49:37 GMT", 29);
  withNul[20] = '\0';
  EXPECT_FALSE(ParseHttpDate(withNul).has_value());
}

TEST(ParseHttpDate, TwoDigitYearsLookAtMostFiftyYearsAhead) {
  struct YearCase {
    time_t now;
    const char* text;
    int64_t year;
  };
  // The pairs sit on both sides of the limit. From 2026, 76 gives 2076, exactly 50 years ahead,
  // while 77 would be 51 ahead and falls back to 1977. From 2090 the window crosses a century: 40
  // gives 2140, but 41 gives 2041.
  const YearCase cases[] = {
      {k2026, "Friday, 01-Jan-76 00:00:00 GMT", 2076},
      {k2026, "Friday, 01-Jan-77 00:00:00 GMT", 1977},
      {k2026, "Friday, 01-Jan-00 00:00:00 GMT", 2000},
      {k2026, "Friday, 01-Jan-26 00:00:00 GMT", 2026},
      {k2026, "Friday, 01-Jan-99 00:00:00 GMT", 1999},
      {k2090, "Friday, 01-Jan-05 00:00:00 GMT", 2105},
      {k2090, "Friday, 01-Jan-40 00:00:00 GMT", 2140},
      {k2090, "Friday, 01-Jan-41 00:00:00 GMT", 2041},
      {k2090, "Friday, 01-Jan-99 00:00:00 GMT", 2099},
  };
  for (const YearCase& c : cases) {
    std::optional<time_t> got = ParseHttpDateAt(c.text, c.now);
    ASSERT_TRUE(got.has_value()) << c.text;
    // The texts are all midnight on 1 January, so whole days times 86400 make up the full expected
    // time.
    EXPECT_EQ(*got, DaysFromCivil(c.year, 1, 1) * 86400) << c.text;
  }
}

TEST(ParseHttpDate, DaysFromCivil) {
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  // 30 years of 365 days plus 7 leap days reach 2000-01-01 at 10957; January's 31 and February's
  // 29 days add up to 11017.
  EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
  EXPECT_EQ(DaysFromCivil(1600, 1, 1), -135140);
}

TEST(ParseHttpDate, RoundTripsFormattedDates) {
  // The last value is the final second of year 9999. Later times would not survive the trip,
  // because the formatter clamps the year to 9999.
  const time_t times[] = {0, 1, 784111777, 951782400, 1709208000, 253402300799};
  for (time_t t : times) {
    std::string s;
    AppendHttpDate(s, t);
    std::optional<time_t> got = ParseHttpDate(s);
    ASSERT_TRUE(got.has_value()) << s;
    EXPECT_EQ(*got, t) << s;
  }
}

}  // namespace
}  // namespace porch::http
