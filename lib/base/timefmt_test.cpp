/*
 * Compares the timestamp and duration texts with exact expected strings. The timestamp tests set
 * TZ through a scoped object before they format, and restore it afterwards. Because the formatter
 * keeps the text of its last second per thread and does not look at TZ again for that second, the
 * fixed times are spaced so that a zone change is not hidden by the cache. Durations depend on
 * neither zone nor cache, so a plain table covers them.
 */
#include "lib/base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace porch {
namespace {

// Sets the process's time zone for the life of the object.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
    // returned.
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    // localtime_r need not read TZ again by itself, so the C library is told of the change here
    // and again in the destructor.
    tzset();
  }
  ~ScopedTz() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      // An unset TZ means the system's default zone, while an empty one means UTC, so the two
      // cases are restored differently.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// 2025-12-21T10:15:30Z. Each case uses a second of its own, because the
// formatter remembers the last second it saw on this thread.
constexpr time_t kBase = 1766312130;

TEST(Rfc3339Test, ZonesAndFractions) {
  struct Case {
    const char* tz;
    time_t sec;
    long nsec;
    bool withFraction;
    const char* want;
  };
  // POSIX zone strings count hours west of Greenwich, the reverse of the printed sign: "XYZ-2"
  // prints +02:00, and "ABC+5:30" turns 10:15:37 UTC into 04:45:37-05:30.
  const Case cases[] = {
      {"UTC0", kBase, 0, true, "2025-12-21T10:15:30Z"},
      {"UTC0", kBase + 1, 123456789, true, "2025-12-21T10:15:31.123456789Z"},
      {"UTC0", kBase + 2, 500000000, true, "2025-12-21T10:15:32.5Z"},
      {"UTC0", kBase + 3, 1000, true, "2025-12-21T10:15:33.000001Z"},
      {"UTC0", kBase + 4, 123456789, false, "2025-12-21T10:15:34Z"},
      {"XYZ-2", kBase + 5, 0, true, "2025-12-21T12:15:35+02:00"},
      {"XYZ-2", kBase + 6, 120000000, true, "2025-12-21T12:15:36.12+02:00"},
      {"ABC+5:30", kBase + 7, 0, true, "2025-12-21T04:45:37-05:30"},
      {"ABC+5:30", kBase + 8, 999999999, true, "2025-12-21T04:45:38.999999999-05:30"},
      {"ABC+5:30", kBase + 9, 10, false, "2025-12-21T04:45:39-05:30"},
      // The day changes with the zone: 23:59:59 UTC is the next day at +02:00.
      {"XYZ-2", 1766361599 + 10, 0, true, "2025-12-22T02:00:09+02:00"},
      {"UTC0", 0, 0, true, "1970-01-01T00:00:00Z"},
      {"UTC0", 951782400, 0, true, "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    // The leading "x" proves that the text is appended and that earlier contents stay.
    std::string out = "x";
    AppendRfc3339(out, timespec{c.sec, c.nsec}, c.withFraction);
    EXPECT_EQ(out, std::string("x") + c.want) << c.tz << " " << c.sec << " " << c.nsec;
  }
}

TEST(Rfc3339Test, SameSecondReusesTextButNotFraction) {
  ScopedTz tz("UTC0");
  std::string a, b;
  AppendRfc3339(a, timespec{kBase + 100, 1}, true);
  // Hits the cache filled by the call above, yet must print its own nanoseconds: 20 is written as
  // 000000020 and loses its last zero.
  AppendRfc3339(b, timespec{kBase + 100, 20}, true);
  EXPECT_EQ(a, "2025-12-21T10:17:10.000000001Z");
  EXPECT_EQ(b, "2025-12-21T10:17:10.00000002Z");
}

TEST(Rfc3339Test, NowHasTheShape) {
  ScopedTz tz("UTC0");
  std::string out;
  AppendNowRfc3339(out, false);
  // 19 characters of date and time plus "Z"; the fraction is left out because its length varies.
  ASSERT_EQ(out.size(), 20u) << out;
  EXPECT_EQ(out[4], '-');
  EXPECT_EQ(out[10], 'T');
  EXPECT_EQ(out[19], 'Z');
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm tm;
  gmtime_r(&now.tv_sec, &tm);
  EXPECT_EQ(std::stoi(out.substr(0, 4)), tm.tm_year + 1900);
}

TEST(DurationTest, Table) {
  struct Case {
    int64_t nanos;
    const char* want;
  };
  // The rows sit on both sides of each unit change, such as 999999 and 1000000. Hours do not roll
  // over into days (90061 s is 25h1m1s), and INT64_MIN checks the magnitude that has no positive
  // int64_t.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {999, "999ns"},
      {1000, "1\xC2\xB5s"},
      {12500, "12.5\xC2\xB5s"},
      {12345, "12.345\xC2\xB5s"},
      {999999, "999.999\xC2\xB5s"},
      {1000000, "1ms"},
      {5000000, "5ms"},
      {1234567, "1.234567ms"},
      {640000000, "640ms"},
      {1000000000, "1s"},
      {2500000000, "2.5s"},
      {1000000001, "1.000000001s"},
      {59000000000, "59s"},
      {60000000000, "1m0s"},
      {90000000000, "1m30s"},
      {3600000000000, "1h0m0s"},
      {3600500000000, "1h0m0.5s"},
      {90061000000000, "25h1m1s"},
      {-1, "-1ns"},
      {-12500, "-12.5\xC2\xB5s"},
      {-1500000000, "-1.5s"},
      {-90000000000, "-1m30s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    AppendDuration(out, c.nanos);
    EXPECT_EQ(out, std::string("[") + c.want) << c.nanos;
  }
}

}  // namespace
}  // namespace porch
