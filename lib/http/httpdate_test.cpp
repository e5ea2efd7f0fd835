#include "lib/http/httpdate.h"

#include <gtest/gtest.h>

#include <ctime>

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
