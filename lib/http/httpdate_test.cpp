#include "lib/http/httpdate.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "lib/http/calendar.h"

namespace porch::http {
namespace {

TEST(HttpDateTest, Format) {
  struct Case {
    time_t t;
    const char* text;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendHttpDate(out, c.t);
    EXPECT_EQ(out, std::string("x") + c.text);
  }
}

// The fields come from arithmetic of our own; the C library's conversion is
// the reference, across leap days, century rules, negative times and the
// clamped years.
TEST(HttpDateTest, FormatAgreesWithGmtime) {
  auto reference = [](time_t t) {
    struct tm tm = {};
    if (gmtime_r(&t, &tm) == nullptr) tm = {};
    int64_t year = int64_t{tm.tm_year} + 1900;
    if (year < 0) year = 0;
    if (year > 9999) year = 9999;
    char text[64];
    strftime(text, sizeof text, "%a, %d %b ", &tm);
    std::string out = text;
    snprintf(text, sizeof text, "%04d", static_cast<int>(year));
    out += text;
    strftime(text, sizeof text, " %H:%M:%S GMT", &tm);
    return out + text;
  };
  std::vector<time_t> times = {-1,           -86400,       -86401,      951868799,
                               951868800,    4107542400,   4107542399,  -62135596800,
                               -62135596801, 253402300800, -2208988800, 67767976233316800,
                               INT64_MAX,    INT64_MIN};
  // Years whose struct tm value fits but would overflow plus 1900.
  times.push_back(DaysFromCivil(int64_t{INT_MAX} + 1000, 3, 1) * 86400 + 3661);
  times.push_back(DaysFromCivil(int64_t{INT_MAX} + 1899, 12, 31) * 86400 + 86399);
  // Strides that are not whole days, so every hour, weekday and day of the
  // month comes up, from year -9000 to 11000.
  for (int64_t t = -346200000000; t < 284900000000; t += 9876543211) times.push_back(t);
  for (int64_t t = 0; t < 40 * 366 * 86400LL; t += 86400 * 17 + 3607) times.push_back(t);
  for (time_t t : times) {
    std::string out;
    AppendHttpDate(out, t);
    EXPECT_EQ(out, reference(t)) << t;
  }
}

TEST(HttpDateTest, CurrentIsNow) {
  time_t before = time(nullptr);
  std::string now(CurrentHttpDate());
  time_t after = time(nullptr);
  std::string a, b;
  AppendHttpDate(a, before);
  AppendHttpDate(b, after);
  // The coarse clock may trail the precise one by a tick across a second.
  std::string earlier;
  AppendHttpDate(earlier, before - 1);
  EXPECT_TRUE(now == a || now == b || now == earlier) << now;
}

}  // namespace
}  // namespace porch::http
