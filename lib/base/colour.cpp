/*
 * Builds an escape sequence around a text from the colour's number, or copies the text bare while
 * colour is off. Wrap goes through Append, so both give the same bytes.
 */
#include "lib/base/colour.h"

#include <unistd.h>

namespace porch {
namespace {

constexpr char kReset[] = "\x1b[0m";

// Takes codes from 0 to 99: 31 gives '3' then '1', while 4 skips the tens and gives '4' alone.
void AppendCode(std::string& out, int code) {
  if (code >= 10) out += static_cast<char>('0' + code / 10);
  out += static_cast<char>('0' + code % 10);
}

}  // namespace

Colourer::Colourer(int fd) : fd_(fd), enabled_(isatty(fd) == 1) {}

void Colourer::SetOutput(int fd) {
  fd_ = fd;
  if (isatty(fd) != 1) enabled_ = false;
}

void Colourer::Append(std::string& out, std::string_view text, Colour colour,
                      bool underline) const {
  if (!enabled_) {
    out += text;
    return;
  }
  out += "\x1b[";
  AppendCode(out, static_cast<int>(colour));
  if (underline) out += ";4";
  out += 'm';
  out += text;
  out += kReset;
}

std::string Colourer::Wrap(std::string_view text, Colour colour, bool underline) const {
  std::string out;
  Append(out, text, colour, underline);
  return out;
}

}  // namespace porch
