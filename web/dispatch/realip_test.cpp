/*
 * Checks the two client-address functions against tables of literal inputs and expected texts. The
 * first table feeds peer strings straight to PeerHost; the second sends header fields and a peer
 * through a WireExchange, so ClientAddress sees a parsed request. Cases share no state, so a row
 * can be added or moved freely.
 */
#include "web/dispatch/realip.h"

#include <gtest/gtest.h>

#include "lib/http/testing/wire_exchange.h"

namespace porch::web {
namespace {

// An empty result covers both an empty host (":80") and text that does not split.
// "[::ffff:1.2.3]:80" loses only its brackets, as three numbers are no IPv4 address.
TEST(PeerHost, SplitsHostAndPort) {
  struct Case {
    std::string_view peer, want;
  } cases[] = {
      {"127.0.0.1:50123", "127.0.0.1"},
      {"[::1]:50123", "::1"},
      {"[2001:db8::1]:80", "2001:db8::1"},
      {"[::ffff:127.0.0.1]:80", "127.0.0.1"},
      {"[::FFFF:10.1.2.3]:80", "10.1.2.3"},
      {"[::ffff:1.2.3]:80", "::ffff:1.2.3"},
      {"host:1", "host"},
      {":80", ""},
      {"", ""},
      {"127.0.0.1", ""},  // no port
      {"::1", ""},        // too many colons
      {"[::1]", ""},      // no port
      {"[::1]x:80", ""},
      {"[::1:80", ""},
      {"a]:80", ""},
      {"[a[b]:80", ""},
  };
  for (const Case& tc : cases) EXPECT_EQ(PeerHost(tc.peer), tc.want) << tc.peer;
}

TEST(ClientAddress, ForwardingHeadersOnlyFromATrustedPeer) {
  struct Case {
    http::testing::Fields headers;
    std::string_view peer;
    bool trusted;
    std::string_view want;
  } cases[] = {
      {{{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "10.0.0.1:4000", true, "203.0.113.7"},
      {{{"X-Forwarded-For", "[2001:db8::1] , 10.0.0.1"}}, "10.0.0.1:4000", true, "2001:db8::1"},
      {{{"X-Forwarded-For", "[2001:db8::1]"}}, "10.0.0.1:4000", true, "[2001:db8::1]"},
      {{{"X-Forwarded-For", ", 10.0.0.1"}}, "10.0.0.1:4000", true, ", 10.0.0.1"},
      {{{"X-Forwarded-For", " 203.0.113.7 "}}, "10.0.0.1:4000", true, "203.0.113.7"},
      {{{"x-forwarded-for", "1.2.3.4,5.6.7.8"}}, "10.0.0.1:4000", true, "1.2.3.4"},
      {{{"X-Real-Ip", "[2001:db8::2]"}}, "10.0.0.1:4000", true, "2001:db8::2"},
      {{{"X-Real-Ip", "198.51.100.1"}, {"X-Forwarded-For", "203.0.113.7"}},
       "10.0.0.1:4000",
       true,
       "203.0.113.7"},
      {{{"X-Forwarded-For", ""}, {"X-Real-Ip", "198.51.100.1"}},
       "10.0.0.1:4000",
       true,
       "198.51.100.1"},
      {{}, "[::1]:4000", true, "::1"},
      // Not trusted: the peer, whatever the headers say.
      {{{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}}, "127.0.0.1:4000", false, "127.0.0.1"},
      {{{"X-Real-Ip", "198.51.100.1"}}, "[::1]:4000", false, "::1"},
  };
  for (const Case& tc : cases) {
    // The result is a view into this request, so req must outlive the comparison below.
    http::testing::WireExchange req("GET", "/", tc.headers, tc.peer);
    // A failed parse ends the whole test here, before request() is used; a wrong address below
    // lets the remaining cases run.
    ASSERT_TRUE(req.parsed());
    EXPECT_EQ(ClientAddress(req.request(), tc.trusted), tc.want) << tc.peer;
  }
}

}  // namespace
}  // namespace porch::web
