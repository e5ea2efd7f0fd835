// SourceLocation: the file and line of a call, taken as a default argument.
//
// The same as std::source_location for what the loggers need, built on the
// compiler builtins that both g++ and clang provide (clang 14 with
// libstdc++ has no std::source_location), so every target, the fuzzers
// included, builds with either compiler.
#pragma once

#include <cstdint>

namespace porch {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE()) {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr std::uint_least32_t line() const { return line_; }

 private:
  constexpr SourceLocation(const char* file, std::uint_least32_t line) : file_(file), line_(line) {}
  const char* file_;
  std::uint_least32_t line_;
};

}  // namespace porch
