// The request logger: a middleware that writes one JSON access-log line per
// request, after handing the handler's error to the error handler. The line
// is written when the exchange ends (http::ExchangeEnd), which tells the
// status as sent and the body bytes the connection accepted: when the
// handler returns for a body in memory; for one with file ranges, when the
// connection has sent its last byte or stopped sending (the client went
// away). Its latency runs from the handler's call to then. The format is compiled once; each line
// is built in a reused buffer and written with a single write, without a lock.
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
  // Layout for the custom time tag in strftime directives with %Nf for N
  // digits of the second's fraction (see timelayout.h). Default: year-month-
  // day hours:minutes:seconds and five digits of the fraction.
  std::string customTimeFormat = "%Y-%m-%d %H:%M:%S.%5f";
  // Writes the value of a tag of its own.
  std::function<Error(Context&, std::string& out)> customTagFunc;
  // File descriptor for the lines; -1: the diagnostic logger's output.
  int output = -1;
};

// The default line format (296 bytes, line feed included).
extern const std::string_view kDefaultLogFormat;

// Builds the middleware into *out: fills the defaults (no skipper: never
// skip; an empty format: the default; output -1: the logger's), takes the
// other fields unchanged and compiles the format. Returns ok,
// or the compile failure of the format with *out unchanged.
Error NewRequestLogger(RequestLoggerConfig config, Middleware* out);

// As above; a format that does not compile throws std::invalid_argument with
// the failure's text (a start-up mistake: the program is meant to stop). The
// default configuration always compiles.
Middleware NewRequestLogger(RequestLoggerConfig config = {});

}  // namespace porch::web
