// Static asset directories: a GET route under a URL prefix that serves the
// files of one directory, with directory redirects and index files, content
// types, and conditional and byte-range requests. Files are opened per
// request and streamed with sendfile; nothing is cached.
#pragma once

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
// content type, ranges, then status and body. Reports nothing.
void ServeContent(Context& c, std::string_view name, timespec modTime, UniqueFd file);

}  // namespace porch::web
