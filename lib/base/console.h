// Console writes: every console text goes to its stream in one write, and
// no text ever lands inside another.
#pragma once

#include <string_view>

namespace porch {

// Writes all of `text` to `fd` with as few write calls as the kernel allows
// (one for any console line). Returns 0, or the errno of the failure. When
// standard output or standard error is a broken pipe, raises SIGPIPE with
// its default action, which ends the process: the program ignores SIGPIPE
// for its sockets, but a console nobody reads any more should stop it.
// Thread-safe: texts written concurrently never interleave, however long
// (texts over PIPE_BUF bytes are written one at a time; shorter ones, which
// the kernel writes whole, go concurrently).
int WriteConsole(int fd, std::string_view text);

}  // namespace porch
