#include "lib/http/httpdate.h"

#include <time.h>

#include <climits>
#include <cstdint>

#include "lib/base/decimal.h"
#include "lib/http/httpdate_parse.h"

namespace porch::http {
namespace {

constexpr char kDays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Writes the 29 bytes of the IMF-fixdate for `t` to p. The fields come from
// plain arithmetic on the seconds, not from gmtime_r, which takes the C
// library's time-zone lock on every call (a Last-Modified is made per file
// request, on every worker).
void FormatHttpDate(char* p, time_t t) {
  int64_t seconds = static_cast<int64_t>(t);
  int64_t days = seconds / 86400;
  int64_t inDay = seconds % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  CivilDate date = CivilFromDays(days);
  struct {
    int tm_wday, tm_mday, tm_mon, tm_year, tm_hour, tm_min, tm_sec;
  } tm = {};
  // A year beyond what struct tm can hold leaves every field zero, as a
  // failing gmtime_r did.
  if (date.year - 1900 >= INT_MIN && date.year - 1900 <= INT_MAX) {
    int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
    tm.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
    tm.tm_mday = static_cast<int>(date.day);
    tm.tm_mon = static_cast<int>(date.month) - 1;
    tm.tm_year = static_cast<int>(date.year - 1900);
    tm.tm_hour = static_cast<int>(inDay / 3600);
    tm.tm_min = static_cast<int>(inDay / 60 % 60);
    tm.tm_sec = static_cast<int>(inDay % 60);
  }
  p[0] = kDays[tm.tm_wday * 3];
  p[1] = kDays[tm.tm_wday * 3 + 1];
  p[2] = kDays[tm.tm_wday * 3 + 2];
  p[3] = ',';
  p[4] = ' ';
  PutTwoDigits(p + 5, tm.tm_mday);
  p[7] = ' ';
  p[8] = kMonths[tm.tm_mon * 3];
  p[9] = kMonths[tm.tm_mon * 3 + 1];
  p[10] = kMonths[tm.tm_mon * 3 + 2];
  p[11] = ' ';
  // Years outside 0..9999 do not fit the form; clamp rather than overrun.
  int year = tm.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  PutTwoDigits(p + 12, year / 100);
  PutTwoDigits(p + 14, year % 100);
  p[16] = ' ';
  PutTwoDigits(p + 17, tm.tm_hour);
  p[19] = ':';
  PutTwoDigits(p + 20, tm.tm_min);
  p[22] = ':';
  PutTwoDigits(p + 23, tm.tm_sec);
  p[25] = ' ';
  p[26] = 'G';
  p[27] = 'M';
  p[28] = 'T';
}

constexpr size_t kHttpDateLength = 29;

struct DateCache {
  time_t second = -1;
  char text[kHttpDateLength];
};

}  // namespace

void AppendHttpDate(std::string& out, time_t t) {
  char buf[kHttpDateLength];
  FormatHttpDate(buf, t);
  out.append(buf, kHttpDateLength);
}

std::string_view CurrentHttpDate() {
  // The coarse clock is read from the vDSO without a system call; its
  // resolution (a few milliseconds) is far finer than the one second shown.
  thread_local DateCache cache;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != cache.second) {
    FormatHttpDate(cache.text, now.tv_sec);
    cache.second = now.tv_sec;
  }
  return std::string_view(cache.text, kHttpDateLength);
}

}  // namespace porch::http
