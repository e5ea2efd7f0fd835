// Rendering cost: the example home page (a layout with blocks, from
// example/views), a page of about 100 KB, with contextual escaping on, and a
// render that runs into the execution step limit.
// Reports ns per render and heap allocations per render (counted by the
// replacement operator new below).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "lib/template/template.h"

namespace {

std::atomic<long> gAllocs{0};

}  // namespace

// The counting allocator pairs malloc with free; the compiler cannot see that
// every operator new here is this one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace porch::tmpl {
namespace {

// The example site's views, read in the order the server reads them.
bool LoadExample(Set& set, std::string* error) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(__FILE__).parent_path() / "../../example/views";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() >= 5 && name.ends_with(".html")) names.push_back(name);
  }
  if (names.empty()) {
    *error = "no views in " + dir.string();
    return false;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Error err = set.AddFile(name, text.str());
    if (!err.ok()) {
      *error = err.Text();
      return false;
    }
  }
  return true;
}

void Render(benchmark::State& state, Set& set, bool freshBuffer) {
  std::string out;
  Value page = Value::Record();
  Error err = set.Execute(out, "index", page);  // the first render prepares
  if (!err.ok()) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  size_t bytes = out.size();
  long allocs = gAllocs.load();
  for (auto _ : state) {
    if (freshBuffer) {
      std::string fresh;
      (void)set.Execute(fresh, "index", page);  // succeeded once above
      benchmark::DoNotOptimize(fresh.data());
    } else {
      out.clear();
      (void)set.Execute(out, "index", page);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.counters["allocs/render"] = benchmark::Counter(
      static_cast<double>(gAllocs.load() - allocs) / static_cast<double>(state.iterations()));
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ExamplePage(benchmark::State& state) {
  Set set;
  std::string error;
  if (!LoadExample(set, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  Render(state, set, state.range(0) == 1);
}
BENCHMARK(BM_ExamplePage)->Arg(0)->Arg(1)->ArgName("fresh_buffer");

constexpr const char* kLayout = R"({{define "base"}}<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{{block "title" .}}Report{{end}}</title>
<style>td { padding: 2px }</style></head>
<body><h1>{{template "title" .}}</h1>
{{block "content" .}}{{end}}
<footer>{{printf "%d rows" 1000}}</footer></body></html>
{{end}})";

constexpr const char* kBigPage = R"({{define "index"}}{{template "base" .}}{{end}}
{{define "title"}}A page of many rows{{end}}
{{define "content"}}<table>
{{- range $i := 1000}}
<tr class="{{if eq (slice (printf "%d" $i) 0 1) "1"}}one{{else}}other{{end}}"><td>{{$i}}</td><td>{{printf "%05d" $i}}</td><td><a href="/item?id={{$i}}">item</a> &amp; details</td></tr>
{{- end}}
</table>{{end}})";

void BM_Page100KB(benchmark::State& state) {
  Set set;
  Error err = set.AddFile("base.html", kLayout);
  if (err.ok()) err = set.AddFile("page.html", kBigPage);
  if (!err.ok()) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  Render(state, set, false);
}
BENCHMARK(BM_Page100KB);

// What the step limit costs: a render that runs a million range iterations,
// each a comparison and a printf, and then fails (the server answers 500).
constexpr const char* kStepLimitPage =
    R"({{define "index"}}{{range $i := 44444444441}}{{if eq $i 1}}{{continue}}{{end}})"
    R"({{printf "%04.2f}%+q" 125 "a"}}{{end}}{{end}})";

void BM_StepLimitRender(benchmark::State& state) {
  Set set;
  Error err = set.AddFile("index.html", kStepLimitPage);
  if (!err.ok()) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  std::string out;
  Value page = Value::Record();
  for (auto _ : state) {
    out.clear();
    err = set.Execute(out, "index", page);
    if (err.ok() || err.Text().find("exceeded maximum execution steps") == std::string::npos) {
      state.SkipWithError("the render did not stop at the step limit");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["output_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_StepLimitRender)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace porch::tmpl
