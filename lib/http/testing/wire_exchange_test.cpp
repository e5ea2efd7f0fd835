// The test exchange shows what the server's own pieces put on the wire:
// its framing and status rules, and the end of the exchange as the peer
// reads all, part, or nothing of a body.
#include "lib/http/testing/wire_exchange.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "lib/base/test_fd.h"

namespace porch::http::testing {
namespace {

TEST(RequestHead, AddsTheHostAnHttp11RequestNeeds) {
  EXPECT_EQ(RequestHead("GET", "/a?b"), "GET /a?b HTTP/1.1\r\nHost: example.test\r\n\r\n");
  EXPECT_EQ(RequestHead("GET", "/", {{"host", "h"}, {"X", "1"}}),
            "GET / HTTP/1.1\r\nhost: h\r\nX: 1\r\n\r\n");
  EXPECT_EQ(RequestHead("GET", "/", {}, "HTTP/1.0"), "GET / HTTP/1.0\r\n\r\n");
}

TEST(WireExchange, ParsesWithTheServersParser) {
  WireExchange ok("GET", "/a%20b?q=1");
  ASSERT_TRUE(ok.parsed());
  EXPECT_EQ(ok.request().path, "/a b");
  EXPECT_EQ(ok.request().query, "q=1");
  EXPECT_EQ(ok.request().peer, "127.0.0.1:50123");
  WireExchange bad(RawHead{"GET / HTTP/1.1\r\n\r\n"});  // no Host
  EXPECT_FALSE(bad.parsed());
  EXPECT_EQ(bad.rejection(), Rejection::kMissingHost);
}

// The response's own rules, which a stand-in would have to copy.
TEST(WireExchange, TheResponseRulesAreTheServers) {
  struct Case {
    const char* name;
    std::function<void(Request&, Response&)> handler;
    const char* statusLine;
    const char* body;
    bool wroteHeader;
  } cases[] = {
      {"nothing written is 200", [](Request&, Response&) {}, "HTTP/1.1 200 OK", "", false},
      {"a code out of range is 500",
       [](Request&, Response& r) {
         r.WriteHeader(42);
         (void)r.Write("x");
       },
       "HTTP/1.1 500 Internal Server Error", "x", true},
      {"status before the first write", [](Request&, Response& r) { EXPECT_EQ(r.status(), 200); },
       "HTTP/1.1 200 OK", "", false},
      {"cut at the declared length",
       [](Request&, Response& r) {
         r.header().Set("Content-Length", "3");
         (void)r.Write("abcdef");
       },
       "HTTP/1.1 200 OK", "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireExchange ex("GET", "/");
    ex.Run(c.handler);
    const WireResponse& wire = ex.SendAll();
    EXPECT_EQ(wire.statusLine, c.statusLine);
    EXPECT_EQ(wire.body, c.body);
    EXPECT_TRUE(wire.complete);
    EXPECT_TRUE(wire.Has("Date"));
    EXPECT_EQ(ex.handlerWroteHeader(), c.wroteHeader);
    EXPECT_TRUE(ex.ended());
  }
}

TEST(WireExchange, ChunkedBodyIsDecodedAndHeadHasNone) {
  std::string big(5000, 'b');
  auto handler = [&big](Request&, Response& r) { (void)r.Write(big); };
  WireExchange get("GET", "/");
  get.Run(handler);
  EXPECT_EQ(get.SendAll().Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(get.wire().body, big);
  EXPECT_TRUE(get.wire().complete);
  WireExchange head("HEAD", "/");
  head.Run(handler);
  EXPECT_EQ(head.SendAll().body, "");
  EXPECT_TRUE(head.wire().complete);
  EXPECT_EQ(head.end().bodyBytes, 5000);
}

// A file body ends when the peer has it all, or when it stops and goes
// away: then with the bytes it got.
TEST(WireExchange, FileBodyEndsWithWhatThePeerGot) {
  constexpr int64_t kSize = 1 << 20;
  UniqueFd file = porch::testing::TempFile();
  ASSERT_EQ(::write(file.get(), std::string(kSize, 'f').data(), kSize), kSize);
  auto handler = [&file](Request&, Response& r) {
    r.AdoptFile(UniqueFd(::dup(file.get())));
    (void)r.WriteFileRange(0, kSize);
  };
  {
    WireExchange ex("GET", "/");
    ex.Run(handler);
    EXPECT_FALSE(ex.ended());
    EXPECT_EQ(ex.SendAll().body.size(), size_t(kSize));
    ASSERT_TRUE(ex.ended());
    EXPECT_EQ(ex.end().bodyBytes, kSize);
  }
  {
    WireExchange ex("GET", "/");
    ex.Run(handler);
    EXPECT_TRUE(ex.SendUntilBlocked());
    ex.PeerLeaves();
    ASSERT_TRUE(ex.ended());
    int64_t got = int64_t(ex.wire().body.size());
    EXPECT_GT(got, 0);
    EXPECT_LT(got, kSize);
    EXPECT_EQ(ex.end().bodyBytes, got);
    EXPECT_FALSE(ex.wire().complete);
  }
  {
    WireExchange ex("GET", "/");
    ex.Run(handler);
    ex.Drop();
    ASSERT_TRUE(ex.ended());
    EXPECT_EQ(ex.end().bodyBytes, 0);
  }
}

}  // namespace
}  // namespace porch::http::testing
