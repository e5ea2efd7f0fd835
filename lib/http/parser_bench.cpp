// Cost of reading one request head: the wrk request used by the load
// benchmarks, a browser-like head, and a chunked body walk.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/http/chunked.h"
#include "lib/http/parser.h"

namespace porch::http {
namespace {

constexpr std::string_view kWrkHead = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n";

constexpr std::string_view kBrowserHead =
    "GET /css/site.css?v=3 HTTP/1.1\r\n"
    "Host: localhost:5000\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
    "Accept: text/css,*/*;q=0.1\r\n"
    "Accept-Language: en-US,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://localhost:5000/\r\n"
    "If-Modified-Since: Mon, 18 Dec 2023 10:00:00 GMT\r\n"
    "Sec-Fetch-Dest: style\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "\r\n";

// The parser and the head live outside the loop, as on a connection that carries many requests, so
// an iteration reuses what the one before left. No Reset is needed, because a complete head leaves
// the parser ready. The status is not checked, so raw must be a complete, valid head; otherwise
// the time of a refusal is measured.
void ParseHead(benchmark::State& state, std::string_view raw) {
  RequestParser parser;
  ParsedHead head;
  Rejection why;
  for (auto _ : state) {
    HeadStatus status = parser.Parse(raw, 1 << 20, &head, &why);
    // Marks the results as used, so that the optimizer cannot drop the work behind them.
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(head.request.path.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_ParseWrkHead(benchmark::State& state) { ParseHead(state, kWrkHead); }
BENCHMARK(BM_ParseWrkHead);

void BM_ParseBrowserHead(benchmark::State& state) { ParseHead(state, kBrowserHead); }
BENCHMARK(BM_ParseBrowserHead);

// The escapes force decoding, which the other two heads do not need: the path becomes "/images/a b
// c.png".
void BM_ParseEncodedPath(benchmark::State& state) {
  ParseHead(state, "GET /images/a%20b%20c.png HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n");
}
BENCHMARK(BM_ParseEncodedPath);

void BM_ChunkedBody(benchmark::State& state) {
  std::string body;
  // One chunk takes 1031 bytes: "400" (hex for 1024) with its line end, the data and a line end.
  // Sixteen of them and the 5-byte ending make 16501 bytes.
  for (int i = 0; i < 16; ++i) body += "400\r\n" + std::string(1024, 'x') + "\r\n";
  body += "0\r\n\r\n";
  ChunkedDecoder decoder;
  for (auto _ : state) {
    decoder.Reset();
    size_t used = 0;
    int64_t data = 0;
    benchmark::DoNotOptimize(decoder.Feed(body, &used, &data));
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ChunkedBody);

}  // namespace
}  // namespace porch::http
