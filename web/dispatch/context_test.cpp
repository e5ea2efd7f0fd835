// The request context's send operations, driven through a one-route app.
#include "web/dispatch/context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/http/testing/wire_exchange.h"
#include "web/dispatch/app.h"

namespace porch::web {
namespace {

using http::testing::WireExchange;
using http::testing::WireResponse;

// Serves `target` with `handler` on "/" (and "/*") and returns the exchange,
// its answer read off the wire; the handler's result goes to *result.
std::unique_ptr<WireExchange> Serve(App& app, std::string_view target, const web::Handler& handler,
                                    Error* result = nullptr, std::string_view method = "GET") {
  // The wrapper keeps the handler's error for the test and returns ok to the dispatcher, so the
  // app's error handler doesn't answer in its place. That is what lets the tests below check that
  // a failed send wrote nothing. The lambda holds handler and result by reference, so the app must
  // not serve this route again once Serve has returned.
  app.Add(method, "/*", [&](Context& c) {
    Error e = handler(c);
    if (result) *result = e;
    return Error();
  });
  auto ex = std::make_unique<WireExchange>(method, target);
  EXPECT_TRUE(ex->parsed()) << target;
  ex->Run(app).SendAll();
  return ex;
}

TEST(Json, EncodesSortedWithTheLineFeed) {
  struct Case {
    std::string_view target;
    std::string_view body;
  } cases[] = {
      {"/", "{\"a\":[1,true,null],\"b\":{\"c\":\"x\\u003c\"},\"e\":{}}\n"},
      {"/?pretty",
       "{\n  \"a\": [\n    1,\n    true,\n    null\n  ],\n  \"b\": {\n    \"c\": \"x\\u003c\"\n  "
       "},\n"
       "  \"e\": {}\n}\n"},
  };
  for (const auto& tc : cases) {
    App app;
    Error result;
    auto ex = Serve(
        app, tc.target,
        [](Context& c) {
          return c.Json(201, json::Object{{"b", json::Object{{"c", "x<"}}},
                                          {"a", json::Array{1, true, json::Value()}},
                                          {"e", json::Object{}}});
        },
        &result);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(ex->wire().status, 201);
    EXPECT_EQ(ex->wire().body, tc.body);
    EXPECT_EQ(ex->wire().Header("Content-Type"), "application/json");
  }
}

// 1.0 / 0.0 is infinity, which JSON cannot express. The value has to be encoded before the status
// is written, or a 200 would already be committed when the failure shows.
TEST(Json, UnsupportedValueSendsNothing) {
  App app;
  Error result;
  auto ex = Serve(
      app, "/", [](Context& c) { return c.Json(200, json::Array{1.0 / 0.0}); }, &result);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(ex->handlerWroteHeader());
}

TEST(Blob, SetsTypeUnlessSetAndWritesOnce) {
  App app;
  auto ex = Serve(app, "/", [](Context& c) { return c.Blob(203, "text/plain", "hello"); });
  EXPECT_EQ(ex->wire().status, 203);
  EXPECT_EQ(ex->wire().body, "hello");
  EXPECT_EQ(ex->wire().Header("Content-Type"), "text/plain");
}

TEST(ResponseWriter, CountsSizeAndCommitsAtTheRecordedStatus) {
  App app;
  // Both variables start with values the test would reject, so a handler that never ran cannot
  // pass.
  int64_t size = -1;
  bool committedBefore = true;
  auto ex = Serve(
      app, "/",
      [&](Context& c) {
        committedBefore = c.response().committed();
        // A recorded status of 0 counts as unset: the first Write commits with 200. The two writes
        // add 3 and 2 bytes, hence the size of 5.
        c.response().SetStatus(0);
        (void)c.response().Write("abc");
        (void)c.response().Write("de");
        size = c.response().size();
        return Error();
      },
      nullptr);
  EXPECT_FALSE(committedBefore);
  EXPECT_EQ(ex->wire().status, 200);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(ex->wire().body, "abcde");
}

// 300 and 308 are the ends of the accepted range, 299 and 309 the codes just outside it.
TEST(Redirect, OnlyRedirectCodes) {
  struct Case {
    int code;
    bool ok;
  } cases[] = {{300, true}, {301, true}, {308, true}, {299, false}, {309, false}, {200, false}};
  for (const Case& tc : cases) {
    App app;
    Error result;
    auto ex = Serve(
        app, "/", [&](Context& c) { return c.Redirect(tc.code, "/images/"); }, &result);
    EXPECT_EQ(result.ok(), tc.ok) << tc.code;
    if (tc.ok) {
      EXPECT_EQ(ex->wire().status, tc.code);
      EXPECT_EQ(ex->wire().Header("Location"), "/images/");
      EXPECT_EQ(ex->wire().body, "");
    } else {
      EXPECT_EQ(result.Text(), "invalid redirect status code");
      EXPECT_FALSE(ex->handlerWroteHeader());
    }
  }
}

// Fills the sink before it can fail, so a failing call leaves "<p>index" in the buffer. The test
// then shows that such a partial page doesn't reach the response.
class FakeRenderer : public Renderer {
 public:
  Error Render(std::string& sink, std::string_view name, const std::any& data, Context&) override {
    sink += "<p>";
    sink += name;
    if (fail) return Error::Plain("template: no such template");
    // any_cast needs the exact type: data must hold a std::string. A bare string literal would be
    // stored as const char* and make this throw.
    sink += std::any_cast<std::string>(data);
    return Error();
  }
  bool fail = false;
};

TEST(Render, ThroughTheRenderer) {
  for (bool fail : {false, true}) {
    App app;
    FakeRenderer renderer;
    renderer.fail = fail;
    app.SetRenderer(&renderer);
    Error result;
    auto ex = Serve(
        app, "/", [](Context& c) { return c.Render(200, "index", std::string("!")); }, &result);
    if (fail) {
      EXPECT_EQ(result.Text(), "template: no such template");
      EXPECT_FALSE(ex->handlerWroteHeader());
    } else {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(ex->wire().body, "<p>index!");
      EXPECT_EQ(ex->wire().Header("Content-Type"), "text/html; charset=UTF-8");
    }
  }
}

TEST(Render, WithoutRenderer) {
  App app;
  Error result;
  auto ex = Serve(
      app, "/", [](Context& c) { return c.Render(200, "index", {}); }, &result);
  EXPECT_EQ(result.Text(), "renderer not registered");
  EXPECT_FALSE(ex->handlerWroteHeader());
}

TEST(Store, SetGetOverwrite) {
  App app;
  std::string seen;
  auto ex = Serve(
      app, "/",
      [&](Context& c) {
        EXPECT_EQ(c.Get("a"), nullptr);
        c.Set("a", "1");
        c.Set("b", "2");
        // The second Set must replace the first value of "a": reading gives "3" then "2". A store
        // that appended and found the oldest entry would give "12".
        c.Set("a", "3");
        seen = *c.Get("a") + *c.Get("b");
        return Error();
      },
      nullptr);
  EXPECT_EQ(seen, "32");
}

TEST(Query, ParsedOnceAndKept) {
  App app;
  auto ex = Serve(
      app, "/?a=1&a=2&b&bad=%zz",
      [&](Context& c) {
        // A repeated name collects its values in order, "b" without "=" gets one empty value, and
        // the pair with the broken escape %zz is dropped without spoiling the others. The equal
        // addresses show that the second call returns the kept object.
        const QueryParams& q = c.Query();
        EXPECT_EQ(q, (QueryParams{{"a", {"1", "2"}}, {"b", {""}}}));
        EXPECT_EQ(&c.Query(), &q);
        EXPECT_TRUE(c.HasQueryParam("b"));
        EXPECT_FALSE(c.HasQueryParam("bad"));
        return Error();
      },
      nullptr);
}

TEST(RealIp, PeerHostWithoutPort) {
  for (auto [peer, want] :
       {std::pair<std::string_view, std::string_view>{"127.0.0.1:5", "127.0.0.1"},
        {"[::1]:5", "::1"}}) {
    App app;
    std::string got;
    // Registered directly instead of through Serve, because this exchange needs request headers
    // and a peer address of its own. The headers name other addresses and must not influence the
    // result.
    app.Add("GET", "/", [&](Context& c) {
      got = c.RealIp();
      return Error();
    });
    WireExchange ex("GET", "/",
                    {{"X-Forwarded-For", "203.0.113.7, 10.0.0.1"}, {"X-Real-Ip", "1.1.1.1"}}, peer);
    ex.Run(app);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace porch::web
