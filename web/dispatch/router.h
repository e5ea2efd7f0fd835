// Router: the route table and the lookup of a request path in it.
//
// A pattern is either exact ("/") or a prefix followed by "*" ("/images*"),
// which matches every path that begins with the prefix and captures the rest
// (the path parameter "*"); a "*" anywhere else is an ordinary byte of an
// exact pattern. Comparison is byte for byte and case-sensitive;
// nothing is normalised. An exact pattern wins over a prefix, a longer prefix
// over a shorter one. Each pattern keeps its handlers by method, the
// middleware-wrapped form of each, and its Allow value.
//
// Built at start-up, then only read: Find is thread-safe once adding is over.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/dispatch/context.h"

namespace porch::web {

struct Route {
  std::string pattern;  // as registered, starting with "/"
  bool wildcard = false;
  std::string_view prefix;  // the pattern without its trailing "*"
  std::string allow;        // "OPTIONS" and the methods that have handlers
  // Handlers by method, in registration order, and the same handlers wrapped
  // in the middleware list.
  std::vector<std::pair<std::string, Handler>> handlers;
  std::vector<Handler> chains;

  // The wrapped handler for `method` (byte for byte), or nullptr.
  const Handler* Chain(std::string_view method) const;
};

class Router {
 public:
  struct Match {
    const Route* route = nullptr;  // nullptr: no route
    std::string_view capture;      // the rest after a prefix, a view of the path
  };

  // Adds `handler` for `method` on `pattern` (a leading "/" is added when
  // missing, "" is "/"), replacing an earlier one for the same pair, and
  // recomputes the pattern's Allow value. Returns the route; its chains are
  // left for the caller to rebuild.
  Route& Add(std::string_view method, std::string_view pattern, Handler handler);

  // The route for `path`, or a Match without route.
  Match Find(std::string_view path) const;

  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }

 private:
  std::vector<std::unique_ptr<Route>> routes_;  // stable addresses
  std::vector<const Route*> exact_;
  std::vector<const Route*> prefixes_;  // longest prefix first
};

// The Allow value for the methods that have handlers: "OPTIONS", then the
// known methods in the order CONNECT, DELETE, GET, HEAD, PATCH, POST,
// PROPFIND, PUT, TRACE, REPORT, then any others in the order given, each
// after ", ". OPTIONS itself adds nothing.
std::string AllowValue(const std::vector<std::pair<std::string, Handler>>& handlers);

// The path a request is routed by: `decoded` when `raw` is exactly its
// canonical encoding (letters, digits and -._~$&+,/:;=@ kept, every other
// byte as %XX with upper-case hex), otherwise `raw` as sent. Allocates
// nothing.
std::string_view RoutingPath(std::string_view decoded, std::string_view raw);

}  // namespace porch::web
