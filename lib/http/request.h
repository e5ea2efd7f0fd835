// Request: one parsed HTTP/1.x request head, as handed to a handler.
//
// Every view points into the connection's read buffer (or its decoded-path
// storage) and is valid only while the handler runs, or, when a listener
// waits for the end of the exchange (Response::WhenEnded), until it has been
// told. Owned by the connection.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace porch::http {

struct Field {
  std::string_view name;
  std::string_view value;  // without surrounding spaces and tabs
};

struct Request {
  std::string_view method;   // exactly as received, e.g. "GET"
  std::string_view target;   // request-target exactly as in the request line
  std::string_view rawPath;  // path component as sent, percent-encoded ("*" for OPTIONS *)
  std::string_view path;     // rawPath percent-decoded
  std::string_view query;    // the query after "?", as sent; "" when none
  std::string_view host;     // Host header value, or the authority of an absolute-form target
  std::string_view proto;    // "HTTP/1.0", "HTTP/1.1", ...
  int major = 1;
  int minor = 1;
  // Declared body length from Content-Length as kept; -1 when none (a chunked
  // body removes it).
  int64_t contentLength = -1;
  std::span<const Field> fields;  // the header fields in order, Content-Length
                                  // removed when the body is chunked
  std::string_view peer;          // "ip:port" of the peer; IPv6 as "[ip]:port",
                                  // IPv4-mapped addresses in dotted form

  // First value of the field `name` (ASCII case ignored), or "".
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
};

}  // namespace porch::http
