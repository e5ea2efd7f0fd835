// WireResponse: one HTTP/1.1 response as a client reads it off the wire,
// split into its status line, header fields and body (a chunked body
// decoded). For tests only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace porch::http::testing {

struct WireResponse {
  std::string bytes;   // exactly what the peer read
  bool valid = false;  // a status line and a whole head were found
  int status = 0;
  std::string statusLine;  // without its line end
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;       // after the head, de-chunked when chunked
  bool complete = false;  // the body is as long as its framing says

  // The first value of `name` (ASCII case ignored), or nullptr.
  const std::string* Find(std::string_view name) const;
  // As Find, "" when absent.
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The field names, sorted and joined with ",".
  std::string Names() const;
};

// Reads `bytes` as the answer to one request; `headRequest` when it answers
// HEAD (the head alone, whatever its Content-Length says).
WireResponse ReadWireResponse(std::string bytes, bool headRequest);

}  // namespace porch::http::testing
