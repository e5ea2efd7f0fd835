// Rejection: the answers the server gives by itself, before dispatch, to a
// request head it will not serve, and their exact bytes.
//
// Every one is in one table (rejection.cpp), its status line built from
// the reason phrases of status.h. The connection is closed after each.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace porch::http {

enum class Rejection {
  kNone,
  kBadRequest,           // fixed text "400 Bad Request"
  kHeaderTooLarge,       // fixed text "431 Request Header Fields Too Large"
  kBadTransferEncoding,  // 501 with "Unsupported transfer encoding"
  kBadVersion,           // 505 with "unsupported protocol version"
  kMissingHost,          // 400 with "missing required Host header"
  kMalformedHost,        // 400 with "malformed Host header"
  kExpectationFailed,    // 417, with Date and Content-Length 0
};

// The exact bytes sent for a fixed-text rejection (status line, the
// Content-Type and "Connection: close" headers, blank line, body). "" for
// kNone and for kExpectationFailed, whose answer carries the date.
std::string_view RejectionText(Rejection rejection);

// Appends the answer to `rejection` to `out`: RejectionText, or the 417
// with the current date. Nothing for kNone.
void AppendRejection(std::string& out, Rejection rejection);

}  // namespace porch::http
