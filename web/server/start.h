// Start: prints the banner, listens, prints the listening message, restricts
// the process for good (lib/sandbox/sandbox.h) and serves until serving
// fails. Returns only with that failure, or with the restriction's.
#pragma once

#include <string_view>

#include "lib/base/error.h"
#include "web/dispatch/app.h"

namespace porch::web {

// Starts the HTTP server for `app` on `address` (e.g. ":5000").
Error Start(App& app, std::string_view address);

}  // namespace porch::web
