// Stack traces for the messages written when the process or a connection
// meets an unhandled failure.
//
// Each frame names its function, demangled, and, where the program carries
// debug information, the source file and line. Names come from the
// program's own symbol table, so functions with internal linkage (anonymous
// namespaces, lambdas) are named too. When the symbol tables cannot be read
// (no descriptor or memory free), the trace falls back to what the dynamic
// linker knows: exported names, else module and offset. Thread-safe; it
// allocates and opens the program's files, so it is not for signal handlers.
#pragma once

#include <cstddef>
#include <string>

namespace porch {

// Appends a trace of the calling thread's stack, one frame a line,
// "  #<n> <function> (<file>:<line>)", or "  #<n> <function>+0x<offset>
// (<module>)" without line information, skipping the `skip` innermost
// frames (this function's own is never shown), at most `maxBytes` bytes in
// all.
void AppendStackTrace(std::string& out, int skip = 0, size_t maxBytes = 64 * 1024);

}  // namespace porch
