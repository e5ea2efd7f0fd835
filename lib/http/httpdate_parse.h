// Parsing of HTTP dates (RFC 9110 section 5.6.7) against a given clock.
//
// ParseHttpDate in httpdate.h reads the current time for the two-digit years
// of the RFC 850 form; this variant takes that time as an argument so that the
// rule can be checked at any moment. Pure functions, thread-safe, no
// allocation.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace porch::http {

// Parses `text` as exactly one of the three HTTP-date forms, case-sensitively
// and without surrounding white space:
//   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT"
//   asctime      "Sun Nov  6 08:49:37 1994"
// A two-digit year is the year with those last two digits that is not more
// than 50 years after the year of `now`. The day name must be a valid name
// but is not checked against the date. Seconds may be 60 (a leap second,
// counted as the first second of the next minute).
// Returns seconds since the Unix epoch (UTC) on success; nullopt when the text
// is not a valid date in any of the forms.
std::optional<time_t> ParseHttpDateAt(std::string_view text, time_t now);

// Days since 1970-01-01 of the proleptic Gregorian date (year, month 1-12,
// day 1-31). REQUIRES: a valid date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// The proleptic Gregorian date `days` after 1970-01-01 (before it when
// negative); the inverse of DaysFromCivil.
struct CivilDate {
  int64_t year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};
CivilDate CivilFromDays(int64_t days);

// The day of `t`, in days since 1970-01-01, rounded down (so a time before
// the epoch falls on the day it is in).
inline int64_t DayOf(time_t t) {
  int64_t seconds = static_cast<int64_t>(t);
  return seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
}

}  // namespace porch::http
