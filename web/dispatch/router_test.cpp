/*
 * Covers the path choice, the Allow value and the route table in turn. The first two are free
 * functions checked by table; the Router tests fill a table through Add and then look at what Find
 * returns or at the route itself. The handlers are placeholders that are never called, since only
 * patterns and method names matter here.
 */
#include "web/dispatch/router.h"

#include <gtest/gtest.h>

namespace porch::web {
namespace {

// The rows where want equals raw differ from the canonical encoding in one way or another: an
// escape that was not needed, lower-case hex digits, a byte left bare that should be escaped, or a
// length that does not fit. "/a%281%29" is canonical because "(" and ")" are outside the kept set,
// so the decoded "/a(1)" is used.
TEST(RoutingPath, DecodedOnlyWhenSentCanonically) {
  struct Case {
    std::string_view decoded, raw, want;
  } cases[] = {
      {"/", "/", "/"},
      {"", "", ""},
      {"/images/a b.png", "/images/a%20b.png", "/images/a b.png"},
      {"/images/a.png", "/images/%61.png", "/images/%61.png"},        // needless escape
      {"/images/a/b.png", "/images/a%2fb.png", "/images/a%2fb.png"},  // "/" escaped
      {"/images/a/b.png", "/images/a%2Fb.png", "/images/a%2Fb.png"},
      {"/images/a(1) b.png", "/images/a(1)%20b.png", "/images/a(1)%20b.png"},
      {"/images/a.png", "/%69mages/a.png", "/%69mages/a.png"},
      {"/a(1)", "/a%281%29", "/a(1)"},
      {"/\xC3\xA9", "/%C3%A9", "/\xC3\xA9"},
      {"/\xC3\xA9", "/%c3%a9", "/%c3%a9"},  // lower-case hex is not canonical
      {"/-._~$&+,/:;=@", "/-._~$&+,/:;=@", "/-._~$&+,/:;=@"},
      {"/a%b", "/a%25b", "/a%b"},
      {"/a b", "/a%20", "/a%20"},  // raw shorter than the encoding
      {"/a", "/a%20", "/a%20"},    // raw longer
      {"/a b", "/a%2", "/a%2"},    // truncated escape
      {"/*", "/*", "/*"},          // "*" is escaped canonically
      {"*", "*", "*"},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(RoutingPath(tc.decoded, tc.raw), tc.want) << tc.raw;
  }
}

// Known methods are given in reverse to show that registration order does not affect them. Unknown
// ones do keep it, so ZZZ stays ahead of AAA, and "get" counts as unknown because the comparison
// is case-sensitive.
TEST(AllowValue, FixedOrderThenOthers) {
  auto h = [](Context&) { return Error(); };
  using List = std::vector<std::pair<std::string, Handler>>;
  struct Case {
    List handlers;
    std::string_view want;
  } cases[] = {
      {{{"GET", h}}, "OPTIONS, GET"},
      {{}, "OPTIONS"},
      {{{"OPTIONS", h}}, "OPTIONS"},
      {{{"REPORT", h},
        {"TRACE", h},
        {"PUT", h},
        {"PROPFIND", h},
        {"POST", h},
        {"PATCH", h},
        {"HEAD", h},
        {"GET", h},
        {"DELETE", h},
        {"CONNECT", h}},
       "OPTIONS, CONNECT, DELETE, GET, HEAD, PATCH, POST, PROPFIND, PUT, TRACE, REPORT"},
      {{{"ZZZ", h}, {"GET", h}, {"AAA", h}}, "OPTIONS, GET, ZZZ, AAA"},
      {{{"get", h}}, "OPTIONS, get"},
  };
  for (const Case& tc : cases) EXPECT_EQ(AllowValue(tc.handlers), tc.want);
}

// A prefix need not end at a slash, so "/imagesX.png" matches "/images*". Dots are not resolved,
// so "/images/../x" stays under that prefix with the capture "/../x". "/" is an exact pattern and
// therefore does not catch "//" or "/index.html".
TEST(Router, FindsByteForByte) {
  Router r;
  auto h = [](Context&) { return Error(); };
  r.Add("GET", "/images*", h);
  r.Add("GET", "/css*", h);
  r.Add("GET", "/", h);
  struct Case {
    std::string_view path;
    std::string_view pattern;  // "" for none
    std::string_view capture;
  } cases[] = {
      {"/", "/", ""},
      {"/images", "/images*", ""},
      {"/images/", "/images*", "/"},
      {"/imagesX.png", "/images*", "X.png"},
      {"/images/../x", "/images*", "/../x"},
      {"/css", "/css*", ""},
      {"/css/site.css", "/css*", "/site.css"},
      {"", "", ""},
      {"//", "", ""},
      {"/index.html", "", ""},
      {"/image", "", ""},
      {"/Images/a.png", "", ""},
      {"/CSS/site.css", "", ""},
      {"/cs", "", ""},
  };
  for (const Case& tc : cases) {
    Router::Match m = r.Find(tc.path);
    // A missing route is turned into an empty view to compare with "". No registered pattern can
    // be mistaken for it, as Add gives each at least a "/".
    EXPECT_EQ(m.route ? std::string_view(m.route->pattern) : std::string_view(), tc.pattern)
        << tc.path;
    EXPECT_EQ(m.capture, tc.capture) << tc.path;
  }
}

TEST(Router, SecondAddForTheSamePairReplaces) {
  Router r;
  r.Add("GET", "/x", [](Context&) { return Error::Plain("first"); });
  // The pattern lacks its slash on purpose: it must land on the route made for "/x", leaving one
  // route, one handler and GET listed once.
  Route& route = r.Add("GET", "x", [](Context&) { return Error::Plain("second"); });
  EXPECT_EQ(r.routes().size(), 1u);
  ASSERT_EQ(route.handlers.size(), 1u);
  EXPECT_EQ(route.allow, "OPTIONS, GET");
}

}  // namespace
}  // namespace porch::web
