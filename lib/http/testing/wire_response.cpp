/*
 * Splits the bytes of one answer into status line, fields and body, and judges whether the body is
 * whole. ReadWireResponse returns early with valid false when the head is cut short or malformed,
 * keeping what it had parsed; otherwise the framing rule it picks fills body and complete, with
 * Dechunk doing the work for chunked bodies.
 */
#include "lib/http/testing/wire_response.h"

#include <algorithm>
#include <cstdlib>

#include "lib/base/ascii.h"

namespace porch::http::testing {

const std::string* WireResponse::Find(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (AsciiEqualFold(n, name)) return &v;
  }
  return nullptr;
}

std::string WireResponse::Header(std::string_view name) const {
  const std::string* v = Find(name);
  return v != nullptr ? *v : std::string();
}

// Sorting is by byte, so upper case comes before lower, and a repeated field is listed each time.
std::string WireResponse::Names() const {
  std::vector<std::string> names;
  for (const auto& field : fields) names.push_back(field.first);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

namespace {

// Decodes the chunked body at `in`; false when it stops before the last chunk.
bool Dechunk(std::string_view in, std::string* out) {
  while (true) {
    size_t eol = in.find("\r\n");
    if (eol == std::string_view::npos) return false;
    char* end = nullptr;
    std::string sizeText(in.substr(0, eol));
    // Parsing stops at the first character that is not a hex digit, so an extension after the size
    // is ignored.
    unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
    if (end == sizeText.c_str()) return false;
    in.remove_prefix(eol + 2);
    if (size == 0) return in.substr(0, 2) == "\r\n";
    if (in.size() < size + 2) {
      out->append(in.substr(0, std::min<size_t>(size, in.size())));
      return false;
    }
    out->append(in.substr(0, size));
    // Skips the data and its line end: a chunk of 3 bytes, abc, removes 5.
    in.remove_prefix(size + 2);
  }
}

}  // namespace

WireResponse ReadWireResponse(std::string bytes, bool headRequest) {
  WireResponse r;
  r.bytes = std::move(bytes);
  std::string_view in = r.bytes;
  size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string_view::npos || in.substr(0, 5) != "HTTP/") return r;
  // Keeps the last field's line end, so that each find in the loop below succeeds.
  std::string_view head = in.substr(0, headEnd + 2);
  std::string_view rest = in.substr(headEnd + 4);
  size_t eol = head.find("\r\n");
  r.statusLine = std::string(head.substr(0, eol));
  // "HTTP/1.1 200" is 12 characters, with the code from offset 9.
  if (r.statusLine.size() < 12) return r;
  r.status = std::atoi(r.statusLine.c_str() + 9);
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return r;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.fields.emplace_back(line.substr(0, colon), value);
  }
  r.valid = true;
  bool noBody = headRequest || r.status < 200 || r.status == 204 || r.status == 304;
  if (noBody) {
    r.complete = rest.empty();
  } else if (AsciiEqualFold(r.Header("Transfer-Encoding"), "chunked")) {
    r.complete = Dechunk(rest, &r.body);
  } else if (const std::string* length = r.Find("Content-Length")) {
    size_t n = std::strtoull(length->c_str(), nullptr, 10);
    r.body = std::string(rest.substr(0, n));
    // Both missing and surplus bytes fail this: with a length of 3, abcd gives body abc and
    // complete false.
    r.complete = rest.size() == n;
  } else {
    r.body = std::string(rest);  // ends with the connection
    r.complete = true;
  }
  return r;
}

}  // namespace porch::http::testing
