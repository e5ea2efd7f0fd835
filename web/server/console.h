// WriteConsole: hands one console text to an output in one write call.
//
// Every console text (banner, listening message, diagnostic line, server
// error log line) is written with a single write(2) so that texts from
// different sources never interleave. Thread-safe; callers that need lines
// ordered among themselves hold their own lock around the call.
#pragma once

#include <string_view>

namespace porch::web {

// Writes all of `text` to `fd`: one write call, repeated only for the rest
// after a partial write or an interrupt. Returns true when everything was
// written, false on any other write failure (which callers ignore).
bool WriteConsole(int fd, std::string_view text);

}  // namespace porch::web
