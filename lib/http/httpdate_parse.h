// Parsing of HTTP dates (RFC 9110 section 5.6.7) against a given clock.
//
// ParseHttpDate reads the current time for the two-digit years of the RFC
// 850 form; ParseHttpDateAt takes that time as an argument so that the rule
// can be checked at any moment. Thread-safe, no allocation.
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

// ParseHttpDateAt at the current time.
std::optional<time_t> ParseHttpDate(std::string_view text);

}  // namespace porch::http
