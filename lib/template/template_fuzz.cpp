// Fuzz target: parse, prepare (contextual escaping) and execute arbitrary
// template text, with escaping on and off. A NUL byte splits the input into two files, so the set's
// replacement rules and cross-file invocations are exercised too. Any
// crash, sanitizer report, hang or unbounded memory use is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/template/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view first = input, second;
  if (size_t nul = input.find('\0'); nul != std::string_view::npos) {
    first = input.substr(0, nul);
    second = input.substr(nul + 1);
  }
  // Once as pages are rendered (escaping on), once with plain printing so
  // that templates the escaper rejects still reach the executor.
  for (auto escaping :
       {porch::tmpl::Set::Escaping::kContextual, porch::tmpl::Set::Escaping::kNone}) {
    porch::tmpl::Set set(escaping);
    if (!set.AddFile("a.html", first).ok()) return 0;
    if (!second.empty()) (void)set.AddFile("b.html", second);
    std::string out;
    for (std::string_view name : {"a.html", "index", "a.html"}) {
      out.clear();
      porch::Error err = set.Execute(out, name, porch::tmpl::Value::Record());
      (void)err.Text();
    }
  }
  return 0;
}
