#include "lib/http/httpdate.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "lib/base/decimal.h"
#include "lib/http/calendar.h"

namespace porch::http {
namespace {

constexpr char kDays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// Writes the 29 bytes of the IMF-fixdate for `t` to p. The fields come from
// plain arithmetic on the seconds, not from gmtime_r, which takes the C
// library's time-zone lock on every call (a Last-Modified is made per file
// request, on every worker).
void FormatHttpDate(char* p, time_t t) {
  int64_t days = DayOf(t);
  int64_t inDay = (static_cast<int64_t>(t) % 86400 + 86400) % 86400;
  CivilDate date = CivilFromDays(days);
  int weekday = 0, day = 0, month = 0, hour = 0, minute = 0, second = 0;
  int64_t year = 1900;
  // A year beyond what struct tm can hold leaves every field zero, so the
  // text is the same as gmtime_r's fields would give wherever it has them.
  if (date.year - 1900 >= INT_MIN && date.year - 1900 <= INT_MAX) {
    weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    day = static_cast<int>(date.day);
    month = static_cast<int>(date.month) - 1;
    year = date.year;
    hour = static_cast<int>(inDay / 3600);
    minute = static_cast<int>(inDay / 60 % 60);
    second = static_cast<int>(inDay % 60);
  }
  // Years outside 0..9999 do not fit the form; clamp rather than overrun.
  int shownYear = static_cast<int>(std::clamp<int64_t>(year, 0, 9999));
  std::memcpy(p, kDays + weekday * 3, 3);
  p[3] = ',';
  p[4] = ' ';
  PutTwoDigits(p + 5, day);
  p[7] = ' ';
  std::memcpy(p + 8, kMonths + month * 3, 3);
  p[11] = ' ';
  PutTwoDigits(p + 12, shownYear / 100);
  PutTwoDigits(p + 14, shownYear % 100);
  p[16] = ' ';
  PutTwoDigits(p + 17, hour);
  p[19] = ':';
  PutTwoDigits(p + 20, minute);
  p[22] = ':';
  PutTwoDigits(p + 23, second);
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
