// Dispatch through App::ServeHttp with a fake request and response: the
// route table of the site, the 404/405/OPTIONS answers, the error bodies and
// the error handler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/test_fd.h"
#include "lib/http/testing/wire_exchange.h"
#include "web/dispatch/app.h"
#include "web/dispatch/httperror.h"

namespace porch::web {
namespace {

using http::testing::WireExchange;
using http::testing::WireResponse;
using porch::testing::Pipe;

// Runs `method target` through `app` and reads the answer off the wire.
std::unique_ptr<WireExchange> Send(App& app, std::string_view method, std::string_view target) {
  // The exchange is returned whole, not just its answer, because callers hold a reference to what
  // wire() returns and must keep the exchange alive while they read it.
  auto ex = std::make_unique<WireExchange>(method, target);
  EXPECT_TRUE(ex->parsed()) << method << " " << target;
  ex->Run(app).SendAll();
  return ex;
}

// Answers with the route it stands for and the tail capture.
web::Handler Marker(std::string name) {
  // The name is captured by copy since the handler outlives this call. The part after "|" is what
  // "*" matched: "/css/site.css" on "/css*" gives "css|/site.css", and a route without a capture
  // gives an empty tail, as in "home|".
  return [name](Context& c) {
    std::string body = name + "|" + std::string(c.Param("*"));
    return c.Blob(200, "text/plain", body);
  };
}

// The site's route table, registered as at start-up.
void AddSiteRoutes(App& app) {
  // There is no slash before the star, so this pattern takes "/images" itself and "/imagesX.png"
  // as well as "/images/a.png". The "/" route below is exact, which is why "/index.html" finds
  // nothing.
  app.Add("GET", "/images*", Marker("images"));
  app.Add("GET", "/css*", Marker("css"));
  app.Add("GET", "/", Marker("home"));
}

constexpr std::string_view kNotFound = "{\"message\":\"Not Found\"}\n";
constexpr std::string_view kNotFoundPretty = "{\n  \"message\": \"Not Found\"\n}\n";
constexpr std::string_view kNotAllowed = "{\"message\":\"Method Not Allowed\"}\n";
constexpr std::string_view kNotAllowedPretty = "{\n  \"message\": \"Method Not Allowed\"\n}\n";
constexpr std::string_view kInternal = "{\"message\":\"Internal Server Error\"}\n";
constexpr std::string_view kInternalPretty = "{\n  \"message\": \"Internal Server Error\"\n}\n";

// The counts include the final line feed. The indented form is 5 bytes longer whatever the
// message: a line feed and two spaces before the member, a space after the colon and a line feed
// before the closing brace. So 24 becomes 29, 33 becomes 38 and 36 becomes 41.
TEST(ErrorBodies, LengthsAreThoseOfTheTable) {
  EXPECT_EQ(kNotFound.size(), 24u);
  EXPECT_EQ(kNotAllowed.size(), 33u);
  EXPECT_EQ(kInternal.size(), 36u);
  EXPECT_EQ(kNotFoundPretty.size(), 29u);
  EXPECT_EQ(kNotAllowedPretty.size(), 38u);
  EXPECT_EQ(kInternalPretty.size(), 41u);
}

struct RouteCase {
  std::string_view method;
  std::string_view target;
  int status;
  std::string_view body;         // exact body
  std::string_view allow;        // expected Allow, "" for none
  std::string_view contentType;  // expected Content-Type, "" for none
};

// A path is decoded for routing only if encoding it again gives back what was sent. "a%20b" does
// and becomes "a b"; "%61" would come back as "a", and "%c3%a9" with upper-case digits, so both
// stay as sent. Dot segments are not resolved and an empty path is not "/". Methods are compared
// with their case, and a GET route doesn't serve HEAD. For "pretty" only the presence of the
// decoded name counts, so "pretty=0" indents too, while a pair with a bad escape or a semicolon is
// dropped.
const RouteCase kRouteCases[] = {
    {"GET", "/", 200, "home|", "", "text/plain"},
    {"GET", "/?pretty", 200, "home|", "", "text/plain"},
    {"GET", "/index.html", 404, kNotFound, "", "application/json"},
    {"GET", "//", 404, kNotFound, "", "application/json"},
    {"GET", "/image", 404, kNotFound, "", "application/json"},
    {"GET", "/Images/a.png", 404, kNotFound, "", "application/json"},
    {"GET", "/CSS/site.css", 404, kNotFound, "", "application/json"},
    {"GET", "http://example.com", 404, kNotFound, "", "application/json"},  // empty path
    {"GET", "/images", 200, "images|", "", "text/plain"},
    {"GET", "/images/", 200, "images|/", "", "text/plain"},
    {"GET", "/images/a.png", 200, "images|/a.png", "", "text/plain"},
    {"GET", "/imagesX.png", 200, "images|X.png", "", "text/plain"},
    {"GET", "/images/../x", 200, "images|/../x", "", "text/plain"},
    {"GET", "/css", 200, "css|", "", "text/plain"},
    {"GET", "/css/site.css", 200, "css|/site.css", "", "text/plain"},
    {"GET", "http://example.com/css/site.css?x=1", 200, "css|/site.css", "", "text/plain"},
    // The routing path: decoded only when the client sent the canonical form.
    {"GET", "/%69mages/a.png", 404, kNotFound, "", "application/json"},
    {"GET", "/images/a%20b.png", 200, "images|/a b.png", "", "text/plain"},
    {"GET", "/images/%61.png", 200, "images|/%61.png", "", "text/plain"},
    {"GET", "/images/a%2fb.png", 200, "images|/a%2fb.png", "", "text/plain"},
    {"GET", "/images/a%2Fb.png", 200, "images|/a%2Fb.png", "", "text/plain"},
    {"GET", "/images/a(1)%20b.png", 200, "images|/a(1)%20b.png", "", "text/plain"},
    {"GET", "/images/%C3%A9.png", 200, "images|/\xC3\xA9.png", "", "text/plain"},
    {"GET", "/images/%c3%a9.png", 200, "images|/%c3%a9.png", "", "text/plain"},
    // Methods.
    {"POST", "/", 405, kNotAllowed, "OPTIONS, GET", "application/json"},
    {"DELETE", "/images/a.png", 405, kNotAllowed, "OPTIONS, GET", "application/json"},
    {"PUT", "/css", 405, kNotAllowed, "OPTIONS, GET", "application/json"},
    {"get", "/", 405, kNotAllowed, "OPTIONS, GET", "application/json"},
    {"HEAD", "/", 405, "", "OPTIONS, GET", ""},
    {"HEAD", "/images/a.png", 405, "", "OPTIONS, GET", ""},
    {"HEAD", "/nothing", 404, "", "", ""},
    {"OPTIONS", "/", 204, "", "OPTIONS, GET", ""},
    {"OPTIONS", "/css/site.css", 204, "", "OPTIONS, GET", ""},
    {"OPTIONS", "/nothing", 404, kNotFound, "", "application/json"},
    {"POST", "/nothing", 404, kNotFound, "", "application/json"},
    {"PRI", "*", 404, kNotFound, "", "application/json"},
    // Indentation by the query rules.
    {"GET", "/nothing?pretty", 404, kNotFoundPretty, "", "application/json"},
    {"GET", "/nothing?pretty=0", 404, kNotFoundPretty, "", "application/json"},
    {"GET", "/nothing?pretty=false", 404, kNotFoundPretty, "", "application/json"},
    {"GET", "/nothing?a=1&pretty", 404, kNotFoundPretty, "", "application/json"},
    {"GET", "/nothing?pr%65tty", 404, kNotFoundPretty, "", "application/json"},
    {"GET", "/nothing?Pretty", 404, kNotFound, "", "application/json"},
    {"GET", "/nothing?pretty;x", 404, kNotFound, "", "application/json"},
    {"GET", "/nothing?pretty=%zz", 404, kNotFound, "", "application/json"},
    {"GET", "/nothing?prettyx", 404, kNotFound, "", "application/json"},
    {"POST", "/?pretty", 405, kNotAllowedPretty, "OPTIONS, GET", "application/json"},
};

TEST(Dispatch, RouteTable) {
  App app;
  AddSiteRoutes(app);
  // One app serves the whole table, so a row also runs after the requests before it and must not
  // depend on them.
  for (const RouteCase& tc : kRouteCases) {
    SCOPED_TRACE(std::string(tc.method) + " " + std::string(tc.target));
    auto ex = Send(app, tc.method, tc.target);
    const WireResponse& res = ex->wire();
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(res.body, tc.body);
    EXPECT_TRUE(ex->handlerWroteHeader());
    EXPECT_EQ(res.Header("Allow"), tc.allow);
    // Header() gives "" for the rows that expect no header, so presence is checked apart from the
    // value: an Allow header sent with an empty value would fail here. Content-Type is checked the
    // same way below.
    EXPECT_EQ(res.Has("Allow"), !tc.allow.empty());
    EXPECT_EQ(res.Header("Content-Type"), tc.contentType);
    EXPECT_EQ(res.Has("Content-Type"), !tc.contentType.empty());
  }
}

// Contexts come from a free list of the thread, so the second request can be served with the one
// the first has used. The first leaves a route, a tail, a parsed query, a stored key and a
// recorded status behind, and the second must see none of them.
TEST(Dispatch, ContextIsResetBetweenRequests) {
  App app;
  std::string seen;
  app.Add("GET", "/a*", [&](Context& c) {
    // The state is read before this handler changes it, so "-" for the key shows that the store
    // was empty at the start. The views are copied into a string because they are valid only
    // during the request.
    seen = std::string(c.path()) + "|" + std::string(c.Param("*")) + "|" +
           (c.Get("k") ? *c.Get("k") : "-") + "|" + (c.HasQueryParam("q") ? "q" : "-");
    c.Set("k", "v");
    // Recorded but not written, so the value stays in the context's own writer. The next request
    // must start from 200 again.
    c.response().SetStatus(299);
    return Error();
  });
  app.Add("GET", "/b", [&](Context& c) {
    seen = std::string(c.path()) + "|" + std::string(c.Param("*")) + "|" +
           (c.Get("k") ? *c.Get("k") : "-") + "|" + std::to_string(c.response().status()) + "|" +
           std::to_string(c.Query().size());
    return Error();
  });
  {
    Send(app, "GET", "/a/x?q");
    EXPECT_EQ(seen, "/a*|/x|-|q");
  }
  {
    Send(app, "GET", "/b");
    // Read in order: the pattern "/b", an empty tail, no value for "k", status 200 and no query
    // parameters.
    EXPECT_EQ(seen, "/b||-|200|0");
  }
}

TEST(Dispatch, MiddlewareWrapsEveryHandlerFirstOutermost) {
  App app;
  std::string trace;
  // Builds a middleware that writes its name and an opening bracket before the inner handler and a
  // closing one after it, so the trace shows the nesting. The name and next are copied, as the
  // returned handler outlives the calls that made it; trace is shared by reference.
  auto mark = [&trace](std::string name) {
    return [&trace, name](web::Handler next) -> web::Handler {
      return [&trace, name, next](Context& c) {
        trace += name + "(";
        Error err = next(c);
        trace += ")";
        return err;
      };
    };
  };
  app.Add("GET", "/", [&](Context& c) {
    trace += "h";
    return c.NoContent(204);
  });
  // The middleware is added after the "/" route and before "/late", yet both must be wrapped: the
  // order of Use and Add doesn't matter, only the order among the Use calls.
  app.Use(mark("a"));
  app.Use(mark("b"));
  app.Add("GET", "/late", [&](Context&) {
    trace += "late";
    return Error();
  });
  // The last three cases run no registered handler, hence the empty inner brackets in "a(b())".
  // The dispatcher's own 404, 405 and OPTIONS answers pass through the chain too, so a middleware
  // sees those requests as well.
  struct Case {
    std::string_view method, target, trace;
  } cases[] = {
      {"GET", "/", "a(b(h))"}, {"GET", "/late", "a(b(late))"}, {"GET", "/nothing", "a(b())"},
      {"POST", "/", "a(b())"}, {"OPTIONS", "/", "a(b())"},
  };
  for (const Case& tc : cases) {
    trace.clear();
    Send(app, tc.method, tc.target);
    EXPECT_EQ(trace, tc.trace) << tc.method << " " << tc.target;
  }
}

// The methods are registered in a mixed order, and the header must not follow it. OPTIONS comes
// first and appears once although it also has a route here; the method outside the standard set
// comes last.
TEST(Dispatch, AllowValueFollowsTheFixedOrder) {
  App app;
  auto ok = [](Context&) { return Error(); };
  app.Add("POST", "/r", ok);
  app.Add("X-CUSTOM", "/r", ok);
  app.Add("OPTIONS", "/r", ok);
  app.Add("GET", "/r", ok);
  app.Add("PROPFIND", "/r", ok);
  app.Add("CONNECT", "/r", ok);
  auto ex = Send(app, "DELETE", "/r");
  const WireResponse& res = ex->wire();
  EXPECT_EQ(res.status, 405);
  EXPECT_EQ(res.Header("Allow"), "OPTIONS, CONNECT, GET, POST, PROPFIND, X-CUSTOM");
}

// "images*" must act as "/images*" and the empty pattern as "/". The tail is still cut after the
// pattern with its slash: "/images/a" leaves "/a".
TEST(Dispatch, PatternsGetALeadingSlash) {
  App app;
  app.Add("GET", "images*", Marker("images"));
  app.Add("GET", "", Marker("home"));
  struct Case {
    std::string_view target, body;
  } cases[] = {{"/", "home|"}, {"/images/a", "images|/a"}};
  for (const Case& tc : cases) {
    auto ex = Send(app, "GET", tc.target);
    const WireResponse& res = ex->wire();
    EXPECT_EQ(res.body, tc.body);
  }
}

TEST(Dispatch, ExactBeatsPrefixAndLongerPrefixBeatsShorter) {
  App app;
  app.Add("GET", "/*", Marker("all"));
  app.Add("GET", "/a*", Marker("a"));
  app.Add("GET", "/ab*", Marker("ab"));
  app.Add("GET", "/abc", Marker("abc"));
  struct Case {
    std::string_view target, body;
  } cases[] = {
      {"/abc", "abc|"}, {"/abcd", "ab|cd"}, {"/ab", "ab|"},
      {"/a", "a|"},     {"/", "all|"},      {"/x", "all|x"},
  };
  for (const Case& tc : cases) {
    auto ex = Send(app, "GET", tc.target);
    const WireResponse& res = ex->wire();
    EXPECT_EQ(res.body, tc.body) << tc.target;
  }
}

struct ErrorCase {
  std::string_view name;
  Error err;
  std::string_view target;
  int status;
  std::string_view body;
};

// A plain error answers 500 with the fixed text, so its own message doesn't reach the client. An
// HTTP error answers with its code and message, unless it directly wraps another HTTP error, which
// then takes its place. This goes one level down only: 400 around 409 around 410 answers 409. A
// plain error inside an HTTP error changes nothing in the answer.
TEST(HandleError, AnswersByTheErrorKind) {
  const ErrorCase cases[] = {
      {"plain", Error::Plain("template: index: boom <secret>"), "/", 500, kInternal},
      {"plain pretty", Error::Plain("boom"), "/?pretty", 500, kInternalPretty},
      {"predefined", ErrNotFound(), "/", 404, kNotFound},
      {"own message", NewHttpError(418, "tea \"pot\" <&>"), "/", 418,
       "{\"message\":\"tea \\\"pot\\\" \\u003c\\u0026\\u003e\"}\n"},
      {"inner http error wins", NewHttpError(400, "outer", NewHttpError(409, "inner")), "/", 409,
       "{\"message\":\"inner\"}\n"},
      {"one level only",
       NewHttpError(400, "outer", NewHttpError(409, "inner", NewHttpError(410, "deepest"))), "/",
       409, "{\"message\":\"inner\"}\n"},
      {"inner plain error", NewHttpError(403, "outer", Error::Plain("why")), "/", 403,
       "{\"message\":\"outer\"}\n"},
  };
  for (const ErrorCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    App app;
    Error err = tc.err;
    app.Add("GET", "/", [err](Context&) { return err; });
    auto ex = Send(app, "GET", tc.target);
    const WireResponse& res = ex->wire();
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(res.body, tc.body);
    EXPECT_EQ(res.Header("Content-Type"), "application/json");
  }
}

// The status is the one a GET would get, but the error handler must leave out the JSON body and
// with it the Content-Type.
TEST(HandleError, HeadGetsNoBody) {
  App app;
  app.Add("HEAD", "/", [](Context&) { return Error::Plain("boom"); });
  auto ex = Send(app, "HEAD", "/");
  const WireResponse& res = ex->wire();
  EXPECT_EQ(res.status, 500);
  EXPECT_FALSE(res.Has("Content-Type"));
}

// The error body is sent with a Content-Type only if none is set, so a handler can choose its own
// type and still return an error. The body stays the usual JSON.
TEST(HandleError, KeepsAContentTypeSetEarlier) {
  App app;
  app.Add("GET", "/", [](Context& c) {
    c.response().header().Set("Content-Type", "application/problem+json");
    return ErrNotFound();
  });
  auto ex = Send(app, "GET", "/");
  const WireResponse& res = ex->wire();
  EXPECT_EQ(res.Header("Content-Type"), "application/problem+json");
  EXPECT_EQ(res.body, kNotFound);
}

// Once the status is written, an error can no longer change the answer: the first status, type and
// body must stay as they were sent.
TEST(HandleError, NothingAfterCommit) {
  App app;
  Pipe log;
  // The logger writes to standard output by default; the pipe lets the test read what was logged.
  app.logger().SetOutput(log.write);
  app.Add("GET", "/body", [](Context& c) {
    (void)c.Blob(200, "text/plain", "partial");
    return ErrNotFound();
  });
  app.Add("GET", "/status", [](Context& c) {
    (void)c.NoContent(201);
    (void)c.NoContent(500);  // ignored, with a warning below the threshold
    // Sends one error to the error handler directly and a second by returning it. Both come after
    // the commit, so the 201 and the empty body must stand.
    c.ReportError(Error::Plain("late"));
    return Error::Plain("later");
  });
  {
    auto ex = Send(app, "GET", "/body");
    const WireResponse& res = ex->wire();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "partial");
    EXPECT_EQ(res.Header("Content-Type"), "text/plain");
  }
  {
    auto ex = Send(app, "GET", "/status");
    const WireResponse& res = ex->wire();
    EXPECT_EQ(res.status, 201);
    EXPECT_TRUE(ex->handlerWroteHeader());
    EXPECT_EQ(res.body, "");
  }
  // The pipe covers both requests. It stays empty because the dropped errors are not logged
  // either, and the warning about the second status lies below the default error level.
  EXPECT_EQ(log.Drain(), "");
}

TEST(HandleError, CommittedWarningShowsWhenTheThresholdAllowsIt) {
  App app;
  Pipe log;
  app.logger().SetOutput(log.write);
  // The default level is error, which would hide the warning. The second NoContent below then logs
  // it instead of changing the status.
  app.logger().SetLevel(Level::kWarn);
  app.Add("GET", "/", [](Context& c) {
    (void)c.NoContent(201);
    (void)c.NoContent(500);
    return Error();
  });
  Send(app, "GET", "/");
  std::string line = log.Drain();
  EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"message\":\"response already committed\""), std::string::npos) << line;
}

// The error answer's write fails when its status allows no body: the
// failure is logged once, and nothing more is written.
TEST(HandleError, FailedSendIsLoggedOnce) {
  App app;
  Pipe log;
  app.logger().SetOutput(log.write);
  // A 304 may carry no body, so the status goes out first and the write of the JSON message is
  // then refused. The client therefore still gets the 304 line, and the failure can only be
  // logged.
  app.Add("GET", "/", [](Context&) { return NewHttpError(304, "not modified"); });
  auto ex = Send(app, "GET", "/");
  EXPECT_EQ(ex->wire().statusLine, "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(ex->wire().body, "");
  std::string out = log.Drain();
  ASSERT_FALSE(out.empty());
  // The first line feed being the last byte proves that there is exactly one log line. Handling
  // the failed send as a new error would add another.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
  EXPECT_NE(out.find("\"level\":\"ERROR\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"message\":\"http: request method or response status code does not allow "
                     "body\""),
            std::string::npos)
      << out;
}

// Pins the state of an app before any setup: only errors are logged, output goes to descriptor 1
// (standard output), and no renderer is set, so Context::Render fails until one is given.
TEST(App, StartsWithTheFixedSettings) {
  App app;
  EXPECT_EQ(app.logger().name(), "porch");
  EXPECT_EQ(app.logger().level(), Level::kError);
  EXPECT_EQ(app.logger().output(), 1);
  EXPECT_EQ(app.colourer().output(), 1);
  EXPECT_FALSE(app.debug());
  EXPECT_EQ(app.renderer(), nullptr);
  char cwd[4096];
  // getcwd returns null when the path doesn't fit the buffer, and its content must not be compared
  // then, so the test stops here in that case. The static root is expected to be the directory the
  // process runs in.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(app.staticRoot(), cwd);
  EXPECT_EQ(app.listenerNetwork, "tcp");
}

}  // namespace
}  // namespace porch::web
