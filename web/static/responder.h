// The static-file responder: the whole response for one open file, from its
// attributes and the request's conditional and range fields: Last-Modified,
// preconditions, content type, ranges, then the status and a body that the
// server sends from the file after the handler returns.
//
// ServeContent runs on the thread of the request it answers and keeps
// nothing past it but what it hands to the response; it takes ownership of
// the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "lib/base/fd.h"
#include "web/dispatch/context.h"

namespace porch::web {

// Writes the whole response for the open file `file` named `name` (its base
// name) with modification time `modTime`: Last-Modified (the response's
// Date, set as well, when `modTime` lies ahead of the clock), preconditions
// (against `modTime` itself), content type, ranges, then status and body. Reports nothing: every
// outcome (200, 206, 304, 412, 416, 500) is a complete response. The file is
// handed to the response, which sends the body from it after the handler
// returns (with sendfile, or a small body read behind the head) and then
// closes it; the file offset is never used.
// `size` is the file's size in bytes when the caller knows it already, which
// saves reading its attributes again; -1 sizes the file from its attributes
// (or, for a file that is not regular, by seeking to its end), and a file
// that cannot be sized is answered 500 "seeker can't seek".
void ServeContent(Context& c, std::string_view name, timespec modTime, int64_t size, UniqueFd file);

}  // namespace porch::web
