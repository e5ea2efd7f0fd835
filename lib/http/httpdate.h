// Formatting of HTTP dates (RFC 9110 section 5.6.7); httpdate_parse.h
// parses them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace porch::http {

// Appends `t` (seconds since the Unix epoch, UTC) in IMF-fixdate form:
// "Sun, 06 Nov 1994 08:49:37 GMT" (29 bytes).
void AppendHttpDate(std::string& out, time_t t);

// The "Date" value for the current second, formatted at most once per second
// per thread. The view is valid until the calling thread's next call.
std::string_view CurrentHttpDate();

}  // namespace porch::http
