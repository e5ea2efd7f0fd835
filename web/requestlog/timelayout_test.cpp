/*
 * Formats one fixed moment through AppendTimeLayout and compares the text, first in UTC over a
 * table of layouts, then in zones east and west of it. The zone is state of the whole process, so
 * the fixture saves TZ before each test and restores it afterwards. A test has to choose its zone
 * before it formats anything.
 */
#include "web/requestlog/timelayout.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace porch::web {
namespace {

// 2024-05-06 14:03:27.918273645 UTC, a Monday.
timespec Moment(long nanos = 918273645) {
  tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 6;
  t.tm_hour = 14;
  t.tm_min = 3;
  t.tm_sec = 27;
  // timegm reads the fields as UTC, so the moment stays the same whichever zone is set.
  return timespec{timegm(&t), nanos};
}

class TimeLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    // Remembered apart from the text, because an unset TZ and an empty one mean different things.
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    // localtime_r need not look at TZ again by itself, so the change is applied here.
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(TimeLayout, Directives) {
  Zone("UTC");
  struct Case {
    std::string_view layout;
    long nanos;
    std::string_view want;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S.%5f", 918273645, "2024-05-06 14:03:27.91827"},
      {"%Y-%m-%d %H:%M:%S.%5f", 0, "2024-05-06 14:03:27.00000"},
      {"%H:%M:%S.%-3f", 918000000, "14:03:27.918"},
      {"%H:%M:%S.%-3f", 500000000, "14:03:27.5"},
      {"%H:%M:%S.%-3f", 0, "14:03:27"},
      {"%S. %-3f|%-3f", 0, "27. |"},  // only a separator right before goes
      {"%S,%3f", 5000000, "27,005"},
      {"%f %9f %1f %-9f", 918273000, "918273 918273000 9 918273"},
      {"%a %A %b %h %B", 0, "Mon Monday May May May"},
      {"%y %-m %-d %e %-e %-I %I %-M %-S %p %P", 0, "24 5 6  6 6 2 02 3 27 PM pm"},
      {"%F %T %j %s", 0, "2024-05-06 14:03:27 127 1715004207"},
      {"%:z %z %Z", 0, "+00:00 +0000 UTC"},
      {"literal: x.y", 0, "literal: x.y"},
      {"100%% %n%t", 0, "100% \n\t"},
      {"%Q %-Q %0f %10f %:y %", 0, "%Q %-Q %0f %10f %:y %"},  // not directives
  };
  for (const Case& tc : cases) {
    std::string out;
    AppendTimeLayout(out, tc.layout, Moment(tc.nanos));
    EXPECT_EQ(out, tc.want) << tc.layout;
  }
}

TEST_F(TimeLayout, Offsets) {
  // POSIX zone strings count west as positive: -5:30 lies east, and 14:03 becomes 19:33.
  Zone("IST-5:30");
  std::string out;
  AppendTimeLayout(out, "%H:%M %:z %z", Moment());
  EXPECT_EQ(out, "19:33 +05:30 +0530");
  Zone("XYZ+3");
  out.clear();
  AppendTimeLayout(out, "%H:%M %:z %Z", Moment());
  EXPECT_EQ(out, "11:03 -03:00 XYZ");
}

}  // namespace
}  // namespace porch::web
