// Benchmarks of the static handler's own work per request (open, fstat,
// headers, range parsing), for a request parsed once by the server's parser,
// with a response that discards what it is given.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/http/testing/wire_exchange.h"
#include "web/dispatch/app.h"
#include "web/static/names.h"
#include "web/static/ranges.h"
#include "web/static/static.h"

namespace porch::web {
namespace {

// Keeps only the status and the byte count, and takes every body as sent at
// once; reused across iterations.
class NullResponse final : public http::Response {
 public:
  void Reset() {
    header_.Clear();
    wrote_ = false;
    bytes_ = 0;
    files_.Reset();
  }
  http::HeaderMap& header() override { return header_; }
  // The first status wins. Write and WriteFileRange both call this with 200, so a 206 set before
  // the body stays 206, while a body written with no status set counts as 200.
  void WriteHeader(int status) override {
    if (!wrote_) status_ = status;
    wrote_ = true;
  }
  bool wroteHeader() const override { return wrote_; }
  http::WriteResult Write(std::string_view data) override {
    WriteHeader(200);
    bytes_ += static_cast<int64_t>(data.size());
    return {static_cast<int64_t>(data.size()), Error()};
  }
  void AdoptFile(UniqueFd file) override { files_ = std::move(file); }
  // The offset is ignored and nothing is read from the file: the length is counted as sent, so
  // reading the body from disk stays out of the measured time.
  http::WriteResult WriteFileRange(int64_t, int64_t length) override {
    WriteHeader(200);
    bytes_ += length;
    return {length, Error()};
  }
  int status() const override { return status_; }
  int64_t bodyBytes() const override { return bytes_; }
  bool WhenEnded(http::ExchangeListener& listener) override {
    http::ExchangeEnd end;
    end.status = status_;
    end.bodyBytes = bytes_;
    listener.ExchangeEnded(end);
    return true;
  }

 private:
  http::HeaderMap header_;
  bool wrote_ = false;
  int status_ = 0;
  int64_t bytes_ = 0;
  UniqueFd files_;
};

struct Site {
  Site() {
    char tmpl[] = "/tmp/porch-static-bench-XXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/css").c_str(), 0755);
    int fd = open((root + "/css/site.css").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string body(4096, 'x');
    if (write(fd, body.data(), body.size()) != 4096) std::abort();
    close(fd);
    RegisterStatic(app, "/css", root + "/css");
  }
  ~Site() {
    // rmdir removes only empty directories, so the order is file, css, then the root.
    unlink((root + "/css/site.css").c_str());
    rmdir((root + "/css").c_str());
    rmdir(root.c_str());
  }
  std::string root;
  App app;
};

// Builds the site and parses the request outside the timed loop, so that an iteration covers
// Reset, ServeHttp and the status check. The check keeps a benchmark from timing an error path
// unnoticed.
void Serve(benchmark::State& state, const char* target,
           std::vector<std::pair<std::string, std::string>> fields, int wantStatus) {
  Site site;
  http::testing::WireExchange request("GET", target, fields);
  NullResponse response;
  for (auto _ : state) {
    response.Reset();
    site.app.ServeHttp(request.request(), response);
    if (response.status() != wantStatus) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("unexpected status");
      break;
    }
  }
}

void BM_ServeFile(benchmark::State& state) { Serve(state, "/css/site.css", {}, 200); }
BENCHMARK(BM_ServeFile);

void BM_ServeNotModified(benchmark::State& state) {
  // The date is later than the mtime of the file just created, so the file counts as unmodified
  // and the answer is 304.
  Serve(state, "/css/site.css", {{"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}}, 304);
}
BENCHMARK(BM_ServeNotModified);

void BM_ServeTwoRanges(benchmark::State& state) {
  Serve(state, "/css/site.css", {{"Range", "bytes=0-99,200-299"}}, 206);
}
BENCHMARK(BM_ServeTwoRanges);

void BM_ServeMissing(benchmark::State& state) { Serve(state, "/css/missing.css", {}, 404); }
BENCHMARK(BM_ServeMissing);

// With an argument of 2 the header is bytes=0-4,10-14. The ranges never touch, and even the last
// of 4096, 40950-40954, ends below the size of 1 << 30 given to the parser.
void BM_ParseRanges(benchmark::State& state) {
  std::string header = "bytes=";
  for (int i = 0; i < state.range(0); ++i) {
    if (i > 0) header += ',';
    header += std::to_string(i * 10);
    header += '-';
    header += std::to_string(i * 10 + 4);
  }
  std::vector<ByteRange> ranges;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseByteRanges(header, 1 << 30, ranges));
  }
  // Items are ranges, so the reported rate can be compared across the three arguments.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseRanges)->Arg(1)->Arg(16)->Arg(4096);

void BM_CleanPath(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    // The path has a dot, a dot-dot and a doubled slash to clean; out is reused across iterations.
    CleanPath("images/./a/../b//c/logo.png", out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CleanPath);

}  // namespace
}  // namespace porch::web
