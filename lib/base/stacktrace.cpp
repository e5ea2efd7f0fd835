#include "lib/base/stacktrace.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace porch {
namespace {

constexpr int kMaxFrames = 64;

// Appends `name` demangled when it is a C++ symbol, as it is otherwise.
void AppendDemangled(std::string& out, const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  out += status == 0 && demangled ? demangled.get() : name;
}

// Separate debug files are not looked for: only the information the loaded
// files carry is used, so a trace never waits on a lookup elsewhere.
int NoSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                        GElf_Word, char**) {
  return -1;
}

// The process's loaded modules, their symbol tables and line tables, read
// through elfutils' libdwfl.
class Symbolizer {
 public:
  Symbolizer() {
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, NoSeparateDebugInfo, nullptr,
                                             nullptr};
    dwfl_ = dwfl_begin(&callbacks);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 ||
        dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  ~Symbolizer() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
  }
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // Appends the function holding the code at `pc`, with its file and line
  // when known, else its offset and module. Returns false, appending
  // nothing, when no symbol covers `pc`.
  bool Append(std::string& out, uintptr_t pc) const {
    if (dwfl_ == nullptr) return false;
    Dwfl_Module* module = dwfl_addrmodule(dwfl_, pc);
    if (module == nullptr) return false;
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* name = dwfl_module_addrinfo(module, pc, &offset, &sym, nullptr, nullptr, nullptr);
    if (name == nullptr) return false;
    AppendDemangled(out, name);
    int line = 0;
    Dwfl_Line* where = dwfl_module_getsrc(module, pc);
    const char* file =
        where ? dwfl_lineinfo(where, nullptr, &line, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr && line > 0) {
      out += " (";
      out += file;
      out += ':';
      out += std::to_string(line);
      out += ')';
      return true;
    }
    char hex[24];
    // The offset of the return address, as the linker fallback shows it.
    std::snprintf(hex, sizeof hex, "+0x%llx", static_cast<unsigned long long>(offset) + 1);
    out += hex;
    const char* moduleName =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (moduleName != nullptr) {
      std::string_view base(moduleName);
      base.remove_prefix(base.rfind('/') + 1);  // npos + 1 is 0
      out += " (";
      out += base;
      out += ')';
    }
    return true;
  }

 private:
  Dwfl* dwfl_ = nullptr;
};

// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; show the symbol
// demangled when there is one, the raw text otherwise.
void AppendLinkerFrame(std::string& out, const char* text) {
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
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // The caller's frame is the one this function returns to; the frames
  // before it are this function's and, under the sanitizers, their
  // interceptor's.
  int first = 1;
  void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
  for (int i = 0; i < n; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  Symbolizer symbolizer;
  std::unique_ptr<char*, decltype(&std::free)> symbols(nullptr, &std::free);
  size_t start = out.size();
  std::string line;
  for (int i = first + skip; i < n; ++i) {
    line = "  #" + std::to_string(i - first - skip) + " ";
    // A return address follows its call, which may be the last instruction
    // of a function or of a line: look up the byte before it.
    uintptr_t pc = reinterpret_cast<uintptr_t>(frames[i]) - 1;
    if (!symbolizer.Append(line, pc)) {
      if (!symbols) symbols.reset(::backtrace_symbols(frames, n));
      if (symbols) {
        AppendLinkerFrame(line, symbols.get()[i]);
      } else {
        line += "?";
      }
    }
    line += '\n';
    if (out.size() - start + line.size() > maxBytes) break;
    out += line;
  }
}

}  // namespace porch
