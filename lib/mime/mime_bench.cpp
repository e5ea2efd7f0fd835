/*
 * Times extension lookups and content sniffing, with sniff inputs of exactly 512 bytes, the most
 * that Sniff examines.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "lib/mime/mime.h"

namespace porch::mime {
namespace {

void BM_TypeByExtension(benchmark::State& state, const char* ext) {
  TypeByExtension(ext);  // completes the table outside the timed loop
  for (auto _ : state) benchmark::DoNotOptimize(TypeByExtension(ext));
}
BENCHMARK_CAPTURE(BM_TypeByExtension, png, ".png");
// Misses as written, then matches lower-cased, so it costs more than the plain ".png" case.
BENCHMARK_CAPTURE(BM_TypeByExtension, upper_png, ".PNG");
BENCHMARK_CAPTURE(BM_TypeByExtension, unknown, ".porch-unknown");

void BM_Sniff(benchmark::State& state, std::string data) {
  for (auto _ : state) benchmark::DoNotOptimize(Sniff(data));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK_CAPTURE(BM_Sniff, text_512, std::string(512, 'a'));
BENCHMARK_CAPTURE(BM_Sniff, html, std::string("<!DOCTYPE html><html>") + std::string(491, 'a'));
BENCHMARK_CAPTURE(BM_Sniff, png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(504, '\0'));
// No rule matches, so this times the whole rule table plus the binary-byte scan, which has no
// early exit.
BENCHMARK_CAPTURE(BM_Sniff, binary_512, std::string(511, 'a') + std::string(1, '\0'));

}  // namespace
}  // namespace porch::mime
