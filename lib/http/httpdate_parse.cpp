// HTTP-date parsing: the three forms of RFC 9110 section 5.6.7, read by
// fixed positions. Every field has a fixed number of digits, so no value can
// overflow; ranges are checked before the date is converted.
#include "lib/http/httpdate_parse.h"

#include <array>

#include "lib/base/ascii.h"
#include "lib/http/calendar.h"

namespace porch::http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

template <size_t N>
bool IsOneOf(std::string_view s, const std::array<std::string_view, N>& names) {
  for (std::string_view n : names) {
    if (s == n) return true;
  }
  return false;
}

// Month number 1-12 of a three-letter month name, or 0.
unsigned MonthNumber(std::string_view s) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (s == kMonths[i]) return static_cast<unsigned>(i + 1);
  }
  return 0;
}

// The value of `n` decimal digits at s[pos], or -1 when any is not a digit.
int Digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!IsAsciiDigit(c)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// The proleptic Gregorian year of `t` (seconds since the epoch, UTC).
int64_t YearOf(time_t t) { return CivilFromDays(DayOf(t)).year; }

// "hh:mm:ss" at s[pos]; false when malformed or out of range.
bool ParseTime(std::string_view s, size_t pos, int* h, int* m, int* sec) {
  if (s[pos + 2] != ':' || s[pos + 5] != ':') return false;
  *h = Digits(s, pos, 2);
  *m = Digits(s, pos + 3, 2);
  *sec = Digits(s, pos + 6, 2);
  return *h >= 0 && *h <= 23 && *m >= 0 && *m <= 59 && *sec >= 0 && *sec <= 60;
}

std::optional<time_t> Combine(int64_t year, unsigned month, int day, int h, int m, int sec) {
  if (month == 0 || day < 1 || static_cast<unsigned>(day) > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  int64_t days = DaysFromCivil(year, month, static_cast<unsigned>(day));
  return static_cast<time_t>(days * 86400 + h * 3600 + m * 60 + sec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<time_t> ParseImfFixdate(std::string_view s) {
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s.substr(25) != " GMT") {
    return std::nullopt;
  }
  if (!IsOneOf(s.substr(0, 3), kShortDays)) return std::nullopt;
  int day = Digits(s, 5, 2);
  unsigned month = MonthNumber(s.substr(8, 3));
  int year = Digits(s, 12, 4);
  int h, m, sec;
  if (day < 0 || year < 0 || !ParseTime(s, 17, &h, &m, &sec)) return std::nullopt;
  return Combine(year, month, day, h, m, sec);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<time_t> ParseRfc850(std::string_view s, time_t now) {
  size_t comma = s.find(',');
  if (comma == std::string_view::npos || !IsOneOf(s.substr(0, comma), kLongDays)) {
    return std::nullopt;
  }
  std::string_view r = s.substr(comma);
  // ", 06-Nov-94 08:49:37 GMT"
  if (r.size() != 24 || r[1] != ' ' || r[4] != '-' || r[8] != '-' || r[11] != ' ' ||
      r.substr(20) != " GMT") {
    return std::nullopt;
  }
  int day = Digits(r, 2, 2);
  unsigned month = MonthNumber(r.substr(5, 3));
  int yy = Digits(r, 9, 2);
  int h, m, sec;
  if (day < 0 || yy < 0 || !ParseTime(r, 12, &h, &m, &sec)) return std::nullopt;
  // The year with these last two digits closest to now that lies at most
  // 50 years ahead.
  int64_t nowYear = YearOf(now);
  int64_t century = nowYear - ((nowYear % 100) + 100) % 100;
  int64_t year = century + yy;
  if (year > nowYear + 50) year -= 100;
  if (year + 100 <= nowYear + 50) year += 100;
  return Combine(year, month, day, h, m, sec);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<time_t> ParseAsctime(std::string_view s) {
  if (s.size() != 24 || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' || s[19] != ' ') {
    return std::nullopt;
  }
  if (!IsOneOf(s.substr(0, 3), kShortDays)) return std::nullopt;
  unsigned month = MonthNumber(s.substr(4, 3));
  int day;
  if (s[8] == ' ') {
    day = Digits(s, 9, 1);
  } else {
    day = Digits(s, 8, 2);
  }
  int year = Digits(s, 20, 4);
  int h, m, sec;
  if (day < 0 || year < 0 || !ParseTime(s, 11, &h, &m, &sec)) return std::nullopt;
  return Combine(year, month, day, h, m, sec);
}

}  // namespace

std::optional<time_t> ParseHttpDateAt(std::string_view text, time_t now) {
  if (text.size() < 24) return std::nullopt;
  if (text[3] == ',') return ParseImfFixdate(text);
  if (text[3] == ' ') return ParseAsctime(text);
  return ParseRfc850(text, now);
}

std::optional<time_t> ParseHttpDate(std::string_view text) {
  // Only the RFC 850 form needs the clock.
  if (text.size() < 24 || text[3] == ',' || text[3] == ' ') return ParseHttpDateAt(text, 0);
  return ParseHttpDateAt(text, time(nullptr));
}

}  // namespace porch::http
