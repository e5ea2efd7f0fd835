// Date-time layouts written with strftime directives, for the request log's
// custom time tag: "%Y-%m-%d %H:%M:%S.%5f" writes "2024-05-06 14:03:27.91827".
//
// A directive is "%", an optional "-" flag and a letter:
//   %Y year (2024)       %y year in two digits   %m month (05)   %d day (06)
//   %e day padded with a space (" 6")            %j day of the year (127)
//   %H hour 00-23        %I hour 01-12           %M minute       %S second
//   %p AM or PM          %P am or pm
//   %a Mon   %A Monday   %b or %h May            %B May (English names)
//   %F %Y-%m-%d          %T %H:%M:%S             %s seconds since the epoch
//   %z offset (+0530)    %:z offset (+05:30)     %Z zone abbreviation
//   %n line feed         %t tab                  %% a "%"
// The "-" flag drops a number's padding: %-d writes "6", %-H "9".
//
// The fraction of the second: %Nf writes N digits (N from 1 to 9), zeros
// kept, so %3f is milliseconds and %9f nanoseconds; %f alone is %6f. With
// the "-" flag (%-3f) trailing zeros are dropped, and a fraction that is all
// zeros writes nothing, nor the "." or "," written just before it:
// "%S.%-3f" writes "27.918", "27.5" or "27".
//
// Any other directive, and a "%" that ends the layout, is written as it
// stands. Times are local (the TZ of the process). Thread-safe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace porch::web {

// Appends `t` in the local time zone as `layout` says.
void AppendTimeLayout(std::string& out, std::string_view layout, const timespec& t);

}  // namespace porch::web
