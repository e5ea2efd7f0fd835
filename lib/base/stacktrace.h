// Stack traces for the messages written when the process or a connection
// meets an unhandled failure.
#pragma once

#include <cstddef>
#include <string>

namespace porch {

// Appends a trace of the calling thread's stack, one frame a line
// ("  #<n> <symbol or address>"), skipping the `skip` innermost frames, at
// most `maxBytes` bytes in all.
void AppendStackTrace(std::string& out, int skip = 0, size_t maxBytes = 64 * 1024);

}  // namespace porch
