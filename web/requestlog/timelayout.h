// Date-time layouts written with a reference time: a layout shows how the
// moment Mon Jan 2 15:04:05 MST 2006 would look, and any other time is
// written the same way. Used by the request log's custom time tag.
//
// Elements: "2006" "06" year; "01" "1" "Jan" "January" month; "02" "_2" "2"
// day; "Mon" "Monday" weekday; "15" "03" "3" hour; "04" "4" minute; "05" "5"
// second; "PM" "pm"; "MST" zone abbreviation; "-0700" "-07:00" "-07" and the
// same with "Z" in front of them (Z for a zero offset); "." or "," followed by
// "0"s (that many digits, zeros kept) or "9"s (at most that many, trailing
// zeros removed) for the fraction of the second. Anything else is literal.
//
// Thread-safe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace porch::web {

// Appends `t` in the local time zone as `layout` shows.
void AppendTimeLayout(std::string& out, std::string_view layout, const timespec& t);

}  // namespace porch::web
