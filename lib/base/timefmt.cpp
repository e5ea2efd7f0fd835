#include "lib/base/timefmt.h"

#include <climits>
#include <cstring>

#include "lib/base/decimal.h"

namespace porch {
namespace {

constexpr size_t kDateTimeLen = 19;  // "2006-01-02T15:04:05"

// The local date-time text of one second and its zone offset text. Each
// thread keeps the last second it formatted, so the zone lookup (localtime_r
// and its lock inside the C library) runs at most once per second per thread.
// A change of TZ while the process runs is seen from the next second on.
struct SecondCache {
  bool valid = false;
  time_t second = 0;
  char dateTime[kDateTimeLen];
  char offset[6];  // "Z" or "+hh:mm"
  size_t offsetLen = 0;
};

thread_local SecondCache tCache;

void Fill(SecondCache& c, time_t second) {
  struct tm tm;
  if (localtime_r(&second, &tm) == nullptr) {
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = 70;
    tm.tm_mday = 1;
  }
  char* p = c.dateTime;
  int year = tm.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  PutTwoDigits(p, year / 100);
  PutTwoDigits(p + 2, year % 100);
  p[4] = '-';
  PutTwoDigits(p + 5, tm.tm_mon + 1);
  p[7] = '-';
  PutTwoDigits(p + 8, tm.tm_mday);
  p[10] = 'T';
  PutTwoDigits(p + 11, tm.tm_hour);
  p[13] = ':';
  PutTwoDigits(p + 14, tm.tm_min);
  p[16] = ':';
  PutTwoDigits(p + 17, tm.tm_sec);

  // Offsets with a seconds part (old local mean times) are cut to minutes.
  long minutes = tm.tm_gmtoff / 60;
  if (minutes == 0) {
    c.offset[0] = 'Z';
    c.offsetLen = 1;
  } else {
    c.offset[0] = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    PutTwoDigits(c.offset + 1, static_cast<int>(minutes / 60 % 100));
    c.offset[3] = ':';
    PutTwoDigits(c.offset + 4, static_cast<int>(minutes % 60));
    c.offsetLen = 6;
  }
  c.second = second;
  c.valid = true;
}

// Appends "." and the digits of `value` written with `width` digits, trailing
// zeros removed; appends nothing when value is zero.
void AppendFraction(std::string& out, uint64_t value, int width) {
  if (value == 0) return;
  char buf[10];
  PutDigits(buf, value, width);
  int len = width;
  while (len > 0 && buf[len - 1] == '0') --len;
  out += '.';
  out.append(buf, static_cast<size_t>(len));
}

}  // namespace

void AppendRfc3339(std::string& out, const timespec& t, bool withFraction) {
  SecondCache& c = tCache;
  if (!c.valid || c.second != t.tv_sec) Fill(c, t.tv_sec);
  out.append(c.dateTime, kDateTimeLen);
  if (withFraction && t.tv_nsec > 0 && t.tv_nsec < 1000000000) {
    AppendFraction(out, static_cast<uint64_t>(t.tv_nsec), 9);
  }
  out.append(c.offset, c.offsetLen);
}

void AppendNowRfc3339(std::string& out, bool withFraction) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  AppendRfc3339(out, now, withFraction);
}

void AppendDuration(std::string& out, int64_t nanos) {
  if (nanos == 0) {
    out += "0s";
    return;
  }
  // The magnitude as unsigned, so that INT64_MIN has one too.
  uint64_t u = nanos < 0 ? 0 - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  if (nanos < 0) out += '-';
  if (u < 1000) {
    AppendDecimal(out, u);
    out += "ns";
  } else if (u < 1000000) {
    AppendDecimal(out, u / 1000);
    AppendFraction(out, u % 1000, 3);
    out += "\xC2\xB5s";  // µs, U+00B5
  } else if (u < 1000000000) {
    AppendDecimal(out, u / 1000000);
    AppendFraction(out, u % 1000000, 6);
    out += "ms";
  } else {
    uint64_t secs = u / 1000000000;
    uint64_t hours = secs / 3600;
    if (hours > 0) {
      AppendDecimal(out, hours);
      out += 'h';
    }
    if (secs >= 60) {
      AppendDecimal(out, secs / 60 % 60);
      out += 'm';
    }
    AppendDecimal(out, secs % 60);
    AppendFraction(out, u % 1000000000, 9);
    out += 's';
  }
}

}  // namespace porch
