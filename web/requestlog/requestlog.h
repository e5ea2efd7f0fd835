// The request logger: a middleware that writes one JSON access-log line per
// request, after handing the handler's error to the error handler. The format
// is compiled once; each line is built in a reused buffer and written with a
// single write, without a lock.
#pragma once

#include <functional>
#include <string>

#include "web/dispatch/app.h"

namespace porch::web {

struct RequestLoggerConfig {
  // True: pass the request through without a line. Default: never.
  std::function<bool(Context&)> skipper;
  // The line template with ${tag} placeholders. Default: the 13-member line.
  std::string format;
  // Layout for the custom time tag. Default: "2006-01-02 15:04:05.00000".
  std::string customTimeFormat;
  // Writes the value of a tag of its own.
  std::function<Error(Context&, std::string& out)> customTagFunc;
  // File descriptor for the lines; -1: the diagnostic logger's output.
  int output = -1;
};

// The default line format (296 bytes, line feed included).
extern const std::string_view kDefaultLogFormat;

// Builds the middleware; fills the defaults and compiles the format.
Middleware NewRequestLogger(RequestLoggerConfig config = {});

}  // namespace porch::web
