// Time and duration texts shared by the console logs.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace porch {

// Appends `t` (seconds and nanoseconds since the Unix epoch) as RFC 3339 in
// the process's local time zone: "2006-01-02T15:04:05", then "." and the
// fraction with trailing zeros removed when the nanoseconds are not zero
// (only when withFraction), then "Z" for a zero offset or "+hh:mm"/"-hh:mm".
// Thread-safe; caches the zone offset per second of input.
void AppendRfc3339(std::string& out, const timespec& t, bool withFraction = true);

// Appends the current wall-clock time in the form above.
void AppendNowRfc3339(std::string& out, bool withFraction = true);

// Appends a duration in nanoseconds as text: "0s", "850ns", "12.5µs",
// "1.234567ms", "2.5s", "1m30s", "1h0m0.5s"; negative with a leading "-".
void AppendDuration(std::string& out, int64_t nanos);

}  // namespace porch
