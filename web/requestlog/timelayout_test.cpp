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
  return timespec{timegm(&t), nanos};
}

class TimeLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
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
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(TimeLayout, Elements) {
  Zone("UTC");
  struct Case {
    std::string_view layout;
    long nanos;
    std::string_view want;
  } cases[] = {
      {"2006-01-02 15:04:05.00000", 918273645, "2024-05-06 14:03:27.91827"},
      {"2006-01-02 15:04:05.00000", 0, "2024-05-06 14:03:27.00000"},
      {"15:04:05.999", 918000000, "14:03:27.918"},
      {"15:04:05.999", 0, "14:03:27"},
      {"05,000", 5000000, "27,005"},
      {"Mon Monday Jan January", 0, "Mon Monday May May"},
      {"06 1 2 _2 3 03 4 5 PM pm", 0, "24 5 6  6 2 02 3 27 PM pm"},
      {"Z07:00 -07:00 -0700 Z0700 -07 MST", 0, "Z +00:00 +0000 Z +00 UTC"},
      {"literal: x.y", 0, "literal: x.y"},
      {".0123", 0, ".0562"},  // not a fraction (a digit follows): ".", "01", "2", "3"
  };
  for (const Case& tc : cases) {
    std::string out;
    AppendTimeLayout(out, tc.layout, Moment(tc.nanos));
    EXPECT_EQ(out, tc.want) << tc.layout;
  }
}

TEST_F(TimeLayout, Offsets) {
  Zone("IST-5:30");
  std::string out;
  AppendTimeLayout(out, "15:04 Z07:00 -0700 -07", Moment());
  EXPECT_EQ(out, "19:33 +05:30 +0530 +05");
  Zone("XYZ+3");
  out.clear();
  AppendTimeLayout(out, "15:04 Z07:00", Moment());
  EXPECT_EQ(out, "11:03 -03:00");
}

}  // namespace
}  // namespace porch::web
