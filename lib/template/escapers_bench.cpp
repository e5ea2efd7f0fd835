// The cost of escaping one value, as a render pays it for each action.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/template/escape_api.h"
#include "lib/template/escapers.h"

namespace porch::tmpl {
namespace {

// With no byte that the HTML table replaces, this text is appended in a single call, which is the
// cheapest path.
constexpr std::string_view kPlain = "A plain sentence of text, as most values are.";
// The URL filter passes this text whole: the first of ":/?#" in it is the slash of "</script>", so
// the later colon ends no scheme and the normaliser gets real work.
constexpr std::string_view kHostile = "<script>alert(\"x&y\")</script>' javascript:alert(1)";

void Run(benchmark::State& state, const std::vector<Escaper>& chain, std::string_view text) {
  Value v = Value::Borrowed(text);
  std::string out;
  // Reserving once and clearing per iteration keeps the growth of this buffer out of the timing.
  out.reserve(4096);
  for (auto _ : state) {
    out.clear();
    ApplyEscapers(chain, v, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts input bytes, so longer replacements do not inflate the rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_HtmlPlain(benchmark::State& s) { Run(s, {Escaper::kHtml}, kPlain); }
void BM_HtmlHostile(benchmark::State& s) { Run(s, {Escaper::kHtml}, kHostile); }
void BM_UrlAttribute(benchmark::State& s) {
  Run(s, {Escaper::kUrlFilter, Escaper::kUrlNormalise, Escaper::kAttrQuoted}, kHostile);
}
void BM_JsValueInAttribute(benchmark::State& s) {
  Run(s, {Escaper::kJsValue, Escaper::kAttrQuoted}, kHostile);
}
void BM_CssString(benchmark::State& s) { Run(s, {Escaper::kCssString}, kHostile); }

BENCHMARK(BM_HtmlPlain);
BENCHMARK(BM_HtmlHostile);
BENCHMARK(BM_UrlAttribute);
BENCHMARK(BM_JsValueInAttribute);
BENCHMARK(BM_CssString);

}  // namespace
}  // namespace porch::tmpl
