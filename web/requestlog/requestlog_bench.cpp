// Dispatch of one request through the request logger, lines to /dev/null:
// the web layer's share of a request's cost, with the server's response
// framed into its outbox (no sockets; the head is parsed once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "lib/http/testing/wire_exchange.h"
#include "web/requestlog/requestlog.h"

namespace porch::web {
namespace {

void Serve(benchmark::State& state, std::string_view method, std::string_view target, bool log) {
  int devNull = ::open("/dev/null", O_WRONLY);
  App app;
  if (log) {
    RequestLoggerConfig config;
    config.output = devNull;
    app.Use(NewRequestLogger(config));
  }
  app.Add("GET", "/images*", [](Context& c) { return c.Blob(200, "image/png", "png"); });
  app.Add("GET", "/css*", [](Context& c) { return c.Blob(200, "text/css", "css"); });
  app.Add("GET", "/",
          [](Context& c) { return c.Blob(200, "text/html; charset=UTF-8", "<p>home</p>"); });
  http::testing::WireExchange ex(
      method, target, {{"Host", "127.0.0.1:5000"}, {"User-Agent", "wrk/4.2.0"}, {"Accept", "*/*"}});
  for (auto _ : state) {
    ex.Run(app);
    benchmark::DoNotOptimize(ex.closeAfter());
  }
  ::close(devNull);
}

// No route matches "/nothing". Set against BM_NotFoundUnlogged, which differs only in the
// middleware, this gives the logger's own cost.
void BM_NotFoundLogged(benchmark::State& s) { Serve(s, "GET", "/nothing", true); }
void BM_NotFoundUnlogged(benchmark::State& s) { Serve(s, "GET", "/nothing", false); }
void BM_NotFoundPrettyLogged(benchmark::State& s) { Serve(s, "GET", "/nothing?pretty", true); }
// "/" is registered for GET only, so POST finds the path but no handler.
void BM_MethodNotAllowedLogged(benchmark::State& s) { Serve(s, "POST", "/", true); }
void BM_HomeLogged(benchmark::State& s) { Serve(s, "GET", "/", true); }
// Matches the "/images*" route, so a handler runs without any logging.
void BM_ImageUnlogged(benchmark::State& s) { Serve(s, "GET", "/images/logo.png", false); }

BENCHMARK(BM_NotFoundLogged);
BENCHMARK(BM_NotFoundUnlogged);
BENCHMARK(BM_NotFoundPrettyLogged);
BENCHMARK(BM_MethodNotAllowedLogged);
BENCHMARK(BM_HomeLogged);
BENCHMARK(BM_ImageUnlogged);

}  // namespace
}  // namespace porch::web
