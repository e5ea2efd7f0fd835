// Static asset directories: a GET route under a URL prefix that serves the
// files of one directory, with directory redirects and index files, content
// types, and conditional and byte-range requests. Files are opened per
// request and streamed (sendfile, or a small one read behind the response
// head); nothing is cached.
//
// Registration happens before serving; the handlers it installs keep only
// the resolved directory path (never an open descriptor) and are safe to run
// concurrently. The response for an opened file is ServeContent's
// (responder.h).
#pragma once

#include <string>
#include <string_view>

#include "web/dispatch/app.h"

namespace porch::web {

// Adds the route "GET" prefix+"*" serving directory `dir` resolved against
// the app's static-file root. Opens nothing; cannot fail.
void RegisterStatic(App& app, std::string_view prefix, std::string_view dir);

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
