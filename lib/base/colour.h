// Colourer: wraps console texts in ANSI colour sequences when its colour is on.
//
// A coloured text is ESC "[" code (";" style)* "m" text ESC "[0m". Colour
// starts on only when the output is a terminal; pointing the colourer at
// another output switches colour off unless that output is a terminal, and
// never switches it back on. Read-only after set-up: Append may be called from
// many threads.
#pragma once

#include <string>
#include <string_view>

namespace porch {

enum class Colour : int { kRed = 31, kGreen = 32, kYellow = 33, kBlue = 34, kCyan = 36 };

class Colourer {
 public:
  // Bound to file descriptor `fd`; colour on when fd is a terminal.
  explicit Colourer(int fd = 1);

  // Points at `fd`: colour off unless fd is a terminal; never back on.
  void SetOutput(int fd);
  int output() const { return fd_; }
  bool enabled() const { return enabled_; }
  void Enable(bool on) { enabled_ = on; }

  // Appends text, wrapped in the colour (and underline) when enabled.
  void Append(std::string& out, std::string_view text, Colour colour, bool underline = false) const;
  std::string Wrap(std::string_view text, Colour colour, bool underline = false) const;

 private:
  int fd_;
  bool enabled_;
};

}  // namespace porch
