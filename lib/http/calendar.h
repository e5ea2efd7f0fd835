// The proleptic Gregorian calendar in days since 1970-01-01, by arithmetic
// alone (no time-zone state, no lock): what the HTTP date formatter and
// parser both stand on. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace porch::http {

// The date `days` after 1970-01-01 (before it when negative).
struct CivilDate {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};

// Days since 1970-01-01 of the date (year, month 1-12, day 1-31).
// REQUIRES: a valid date.
inline int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years counted from March 1, so that the leap day ends a year.
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yoe = year - era * 400;
  int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil.
inline CivilDate CivilFromDays(int64_t days) {
  // The inverse of DaysFromCivil, with years starting on March 1.
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  CivilDate date;
  date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

// The day of `t`, in days since 1970-01-01, rounded down (so a time before
// the epoch falls on the day it is in).
inline int64_t DayOf(time_t t) {
  int64_t seconds = static_cast<int64_t>(t);
  return seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
}

}  // namespace porch::http
