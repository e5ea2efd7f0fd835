#include "lib/base/stacktrace.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace porch {
namespace {

// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; show the symbol
// demangled when there is one, the raw text otherwise.
void AppendFrame(std::string& out, const char* text) {
  const char* open = std::strchr(text, '(');
  const char* plus = open ? std::strchr(open, '+') : nullptr;
  if (open && plus && plus > open + 1) {
    std::string mangled(open + 1, plus);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && name) {
      out += name.get();
      const char* close = std::strchr(plus, ')');
      out.append(plus, close ? close : plus + std::strlen(plus));
      return;
    }
  }
  out += text;
}

}  // namespace

void AppendStackTrace(std::string& out, int skip, size_t maxBytes) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  size_t start = out.size();
  for (int i = skip + 1; i < n; ++i) {
    std::string line = "  #" + std::to_string(i - skip - 1) + " ";
    if (symbols) {
      AppendFrame(line, symbols.get()[i]);
    } else {
      line += "?";
    }
    line += '\n';
    if (out.size() - start + line.size() > maxBytes) break;
    out += line;
  }
}

}  // namespace porch
