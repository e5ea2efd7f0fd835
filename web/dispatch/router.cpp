/*
 * Keeps the route table and chooses the text and the route for a request path. Add files each
 * pattern once, as exact or prefix, and refreshes its Allow value; Find scans the exact routes and
 * then the prefixes, which Add keeps sorted longest first, so the first hit is the right one.
 * RoutingPath stands apart from the table: it compares the decoded path with the raw one to decide
 * which of them serves as the path to route by.
 */
#include "web/dispatch/router.h"

#include <algorithm>
#include <array>

#include "lib/base/hex.h"

namespace porch::web {
namespace {

// The order here is the order of the Allow value, so moving an entry changes what clients see.
constexpr std::string_view kAllowOrder[] = {"CONNECT", "DELETE",   "GET", "HEAD",  "PATCH",
                                            "POST",    "PROPFIND", "PUT", "TRACE", "REPORT"};

// Bytes a path keeps as they are in its canonical encoding.
constexpr std::array<bool, 256> MakePathSafe() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  // The cast gives a non-negative index whether or not char is signed.
  for (char c : std::string_view("-._~$&+,/:;=@")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kPathSafe = MakePathSafe();

bool KnownMethod(std::string_view m) {
  return std::find(std::begin(kAllowOrder), std::end(kAllowOrder), m) != std::end(kAllowOrder);
}

}  // namespace

const Handler* Route::Chain(std::string_view method) const {
  for (size_t i = 0; i < handlers.size(); ++i) {
    // handlers and chains run in parallel: index i in one belongs to index i in the other, so both
    // must grow and be reordered together.
    if (handlers[i].first == method) return &chains[i];
  }
  return nullptr;
}

std::string AllowValue(const std::vector<std::pair<std::string, Handler>>& handlers) {
  auto has = [&](std::string_view m) {
    return std::any_of(handlers.begin(), handlers.end(),
                       [&](const auto& h) { return h.first == m; });
  };
  std::string allow = "OPTIONS";
  for (std::string_view m : kAllowOrder) {
    if (has(m)) {
      allow += ", ";
      allow += m;
    }
  }
  for (const auto& h : handlers) {
    // OPTIONS already opens the value and the known methods were written above; without this skip
    // they would appear twice.
    if (h.first == "OPTIONS" || KnownMethod(h.first)) continue;
    allow += ", ";
    allow += h.first;
  }
  return allow;
}

Route& Router::Add(std::string_view method, std::string_view pattern, Handler handler) {
  // The slash is added before the lookup, so "x" and "/x" share one route and "" becomes "/". It
  // also means the pattern is never empty when back() is read.
  std::string p;
  if (pattern.empty() || pattern.front() != '/') p = "/";
  p += pattern;

  Route* route = nullptr;
  for (auto& r : routes_) {
    if (r->pattern == p) route = r.get();
  }
  if (route == nullptr) {
    routes_.push_back(std::make_unique<Route>());
    route = routes_.back().get();
    route->pattern = std::move(p);
    route->wildcard = route->pattern.back() == '*';
    // This view points into the route's own pattern, so it is taken after the move and the pattern
    // must not change later. The Route sits on the heap, so growth of routes_ does not disturb it.
    route->prefix = std::string_view(route->pattern);
    if (route->wildcard) {
      route->prefix.remove_suffix(1);
      prefixes_.push_back(route);
      std::stable_sort(prefixes_.begin(), prefixes_.end(), [](const Route* a, const Route* b) {
        return a->prefix.size() > b->prefix.size();
      });
    } else {
      exact_.push_back(route);
    }
  }

  auto same = std::find_if(route->handlers.begin(), route->handlers.end(),
                           [&](const auto& h) { return h.first == method; });
  if (same != route->handlers.end()) {
    same->second = std::move(handler);
  } else {
    route->handlers.emplace_back(std::string(method), std::move(handler));
    // An empty slot keeps chains as long as handlers until the caller fills it in.
    route->chains.emplace_back();
  }
  route->allow = AllowValue(route->handlers);
  return *route;
}

Router::Match Router::Find(std::string_view path) const {
  for (const Route* r : exact_) {
    if (r->pattern == path) return {r, {}};
  }
  for (const Route* r : prefixes_) {
    // A path equal to the prefix matches too: "/images" on "/images*" gives an empty capture.
    if (path.size() >= r->prefix.size() && path.compare(0, r->prefix.size(), r->prefix) == 0) {
      return {r, path.substr(r->prefix.size())};
    }
  }
  return {};
}

std::string_view RoutingPath(std::string_view decoded, std::string_view raw) {
  size_t j = 0;
  // Walks the encoding that decoded would have and checks it against raw byte by byte, with j as
  // the position in raw. For "a b" and "a%20b", j moves by 1, 3 and 1 to reach 5, the full length.
  for (unsigned char c : decoded) {
    if (kPathSafe[c]) {
      if (j >= raw.size() || static_cast<unsigned char>(raw[j]) != c) return raw;
      ++j;
    } else {
      // The length is tested first, so a cut-off escape such as "%2" is never read past its end.
      if (j + 3 > raw.size() || raw[j] != '%' || raw[j + 1] != kUpperHexDigits[c >> 4] ||
          raw[j + 2] != kUpperHexDigits[c & 0xF]) {
        return raw;
      }
      j += 3;
    }
  }
  // Bytes left over in raw mean that it encodes more than decoded holds.
  return j == raw.size() ? decoded : raw;
}

}  // namespace porch::web
