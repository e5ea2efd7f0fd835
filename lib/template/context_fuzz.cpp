// Fuzzes the context machine and the escapers: the input is split at NUL
// bytes into pieces of template text with an action between each two; every
// action's escapers run over the next piece, and branch joins are taken over
// neighbouring contexts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/template/context.h"
#include "lib/template/escape.h"
#include "lib/template/escapers.h"
#include "lib/template/html_machine.h"

using namespace porch::tmpl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Context c;
  Context previous;
  std::vector<Escaper> chain;
  std::string out;
  while (c.state != State::kError) {
    size_t cut = in.find('\0');
    std::string_view piece = in.substr(0, cut);
    TransitionResult r = Transition(c, piece);
    if (r.rewritten && r.text.size() > piece.size()) __builtin_trap();
    Join(previous, r.context);
    previous = c;
    c = r.context;
    if (c.state != State::kError) {
      if (UnpackContext(PackContext(c)) != c) __builtin_trap();
      if (EscapersFor(c, &chain) == nullptr) {
        out.clear();
        ApplyEscapers(chain, Value::Borrowed(piece), out);
        c = AfterValue(c);
      }
    }
    if (cut == std::string_view::npos) break;
    in.remove_prefix(cut + 1);
  }
  return 0;
}
