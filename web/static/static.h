// Static asset directories: a GET route under a URL prefix that serves the
// files of one directory, with directory redirects and index files, content
// types, and conditional and byte-range requests. Files are opened per
// request and streamed (sendfile, or a small one read behind the response
// head); nothing is cached.
//
// Registration happens before serving; the handlers it installs keep only
// the resolved directory path (never an open descriptor) and are safe to run
// concurrently. ServeContent runs on the thread of the request it answers.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "lib/base/fd.h"
#include "web/dispatch/app.h"

namespace porch::web {

// Adds the route "GET" prefix+"*" serving directory `dir` resolved against
// the app's static-file root. Opens nothing; cannot fail.
void RegisterStatic(App& app, std::string_view prefix, std::string_view dir);

// Writes the whole response for the open file `file` named `name` (its base
// name) with modification time `modTime`: Last-Modified, preconditions,
// content type, ranges, then status and body. Reports nothing: every
// outcome (200, 206, 304, 412, 416, 500) is a complete response. The file is
// handed to the response, which sends the body from it after the handler
// returns (with sendfile, or a small body read behind the head) and then
// closes it; the file offset is never used.
// Sizes the file from its attributes (or, for a file that is not regular, by
// seeking to its end); a file that cannot be sized is answered 500 "seeker
// can't seek".
void ServeContent(Context& c, std::string_view name, timespec modTime, UniqueFd file);

// As above for a file whose size is already known (`size` bytes; -1 when
// unknown), which saves reading its attributes again.
void ServeContent(Context& c, std::string_view name, timespec modTime, int64_t size, UniqueFd file);

// The static directory handler for the asset directory `assetDir` (already
// resolved): turns the tail capture into a file name, redirects a directory
// named without a trailing slash, serves a directory's index.html, and hands
// the file to ServeContent. Returns ok once a response is written; the
// predefined 404 error for a refused or missing name (nothing written); the
// plain error "failed to unescape path variable: ..." for a bad escape in
// the capture; a plain error with the system's message when the attributes
// of an index file cannot be read.
Error ServeStaticFile(Context& c, std::string_view assetDir);

}  // namespace porch::web
