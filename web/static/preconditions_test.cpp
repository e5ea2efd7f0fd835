/*
 * Runs EvaluatePreconditions over a table of requests, each a method, some header fields and a
 * modification time, and compares the result with the expected one. WireExchange turns each row
 * into a parsed request, so header lookup is exercised along with the evaluation. The rows share
 * no state, so their order does not matter.
 */
#include "web/static/preconditions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/testing/wire_exchange.h"

namespace porch::web {
namespace {

// The fraction is just short of the next second: a comparison that rounded up or looked at tv_nsec
// would place the file after `lm` and break the rows expecting kNotModified.
constexpr timespec kModTime = {784111777, 999999999};  // Sun, 06 Nov 1994 08:49:37.999 GMT
// Counts as unknown, so the 1960 If-Unmodified-Since row proceeds although 0 is later than that
// date. If-Range has no such exemption: its 1970 row passes because the seconds are equal.
constexpr timespec kEpoch = {0, 0};

struct Case {
  const char* method;
  std::vector<std::pair<std::string, std::string>> fields;
  timespec modTime;
  Precondition outcome;
  bool honourRange;
};

TEST(EvaluatePreconditions, Matrix) {
  using P = Precondition;
  // The same second as kModTime, the edge where "not modified since" and If-Range equality both
  // still hold.
  const std::string lm = "Sun, 06 Nov 1994 08:49:37 GMT";
  const Case cases[] = {
      {"GET", {}, kModTime, P::kProceed, true},
      {"GET", {{"If-Modified-Since", lm}}, kModTime, P::kNotModified, true},
      {"HEAD", {{"If-Modified-Since", lm}}, kModTime, P::kNotModified, true},
      {"POST", {{"If-Modified-Since", lm}}, kModTime, P::kProceed, true},
      {"GET", {{"If-Modified-Since", lm}}, kEpoch, P::kProceed, true},
      {"GET",
       {{"If-Unmodified-Since", "Thu, 01 Jan 1960 00:00:00 GMT"}},
       kEpoch,
       P::kProceed,
       true},
      {"GET",
       {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
       kModTime,
       P::kPreconditionFailed,
       true},
      {"GET", {{"If-None-Match", "*"}}, kModTime, P::kNotModified, true},
      {"POST", {{"If-None-Match", "*"}}, kModTime, P::kPreconditionFailed, true},
      {"PUT", {{"If-None-Match", "\"x\""}}, kModTime, P::kProceed, true},
      {"GET", {{"If-Match", "\"x\""}}, kModTime, P::kPreconditionFailed, true},
      {"GET", {{"If-Match", "\"x\" ,, *"}}, kModTime, P::kProceed, true},
      {"GET", {{"If-Match", "\"x\" \"y\""}}, kModTime, P::kPreconditionFailed, true},
      {"GET", {{"If-Match", "\"unterminated"}}, kModTime, P::kPreconditionFailed, true},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", lm}}, kModTime, P::kProceed, true},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}, kModTime, P::kProceed, false},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "W/\"x\""}}, kModTime, P::kProceed, false},
      {"GET", {{"Range", "bytes=0-1"}, {"If-Range", "junk"}}, kModTime, P::kProceed, false},
      {"GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       kEpoch,
       P::kProceed,
       true},
      {"POST", {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}, kModTime, P::kProceed, true},
      {"GET", {{"If-Range", "\"x\""}}, kModTime, P::kProceed, true},
      {"GET", {{"if-modified-since", lm}}, kModTime, P::kNotModified, true},
  };
  for (const Case& c : cases) {
    http::testing::WireExchange request(c.method, "/x", c.fields);
    ASSERT_TRUE(request.parsed());
    PreconditionResult r = EvaluatePreconditions(request.request(), c.modTime);
    std::string label = c.method;
    for (const auto& [n, v] : c.fields) label += " " + n + ": " + v + ";";
    EXPECT_EQ(r.outcome, c.outcome) << label;
    // The flag has no meaning for 304 and 412, so the value in those rows is only a filler.
    if (r.outcome == Precondition::kProceed) {
      EXPECT_EQ(r.honourRange, c.honourRange) << label;
    }
  }
}

}  // namespace
}  // namespace porch::web
