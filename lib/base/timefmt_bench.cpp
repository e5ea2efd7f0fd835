// Cost of the time texts the request log writes for every request.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/base/timefmt.h"

namespace porch {
namespace {

// Clearing keeps the string's capacity, so the passes time the clock read and the formatting
// rather than allocation. Passes within one second reuse the text cached on this thread.
void BM_AppendNowRfc3339(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendNowRfc3339(out, true);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendNowRfc3339);

void BM_AppendRfc3339NewSecondEachTime(benchmark::State& state) {
  std::string out;
  timespec t{1766312130, 123456789};
  for (auto _ : state) {
    out.clear();
    // A new second misses the thread's cache, so each pass also pays for the zone lookup.
    ++t.tv_sec;
    AppendRfc3339(out, t, true);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendRfc3339NewSecondEachTime);

void BM_AppendDuration(benchmark::State& state) {
  std::string out;
  // Takes the milliseconds branch with a fraction: "1.234567ms".
  int64_t d = 1234567;
  for (auto _ : state) {
    out.clear();
    AppendDuration(out, d);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendDuration);

}  // namespace
}  // namespace porch
