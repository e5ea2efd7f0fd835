// Fuzz target for the query rules and the routing path. The input's first
// line is a parameter name, the second a decoded path, the rest a query (and
// a raw path). The allocation-free checks must agree with the full parser,
// and a decoded routing path must be one whose canonical encoding is exactly
// what was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/dispatch/query.h"
#include "web/dispatch/router.h"

namespace {

std::string Canonical(std::string_view decoded) {
  static const std::string_view kKeep = "-._~$&+,/:;=@";
  std::string out;
  for (unsigned char c : decoded) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                kKeep.find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

std::string_view Line(std::string_view* rest) {
  size_t nl = rest->find('\n');
  std::string_view line = rest->substr(0, nl);
  *rest = nl == std::string_view::npos ? std::string_view() : rest->substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string_view name = Line(&rest);
  std::string_view decoded = Line(&rest);
  std::string_view query = rest;

  porch::web::QueryParams params;
  porch::web::ParseQuery(query, &params);
  const std::vector<std::string>* values = nullptr;
  for (const auto& entry : params) {
    if (entry.first == name) values = &entry.second;
    if (entry.second.empty()) std::abort();
  }
  if (porch::web::HasQueryParameter(query, name) != (values != nullptr)) std::abort();
  std::string first;
  bool found = porch::web::FirstQueryValue(query, name, &first);
  if (found != (values != nullptr)) std::abort();
  if (found && first != (*values)[0]) std::abort();

  std::string_view routed = porch::web::RoutingPath(decoded, query);
  bool canonical = Canonical(decoded) == query;
  if (routed.data() != (canonical ? decoded.data() : query.data())) std::abort();
  if (routed.size() != (canonical ? decoded.size() : query.size())) std::abort();
  return 0;
}
