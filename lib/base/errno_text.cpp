#include "lib/base/errno_text.h"

#include <string.h>

#include "lib/base/ascii.h"

namespace porch {

void AppendErrnoText(std::string& out, int err) {
  char buf[128];
  // The GNU strerror_r returns the text, in buf or in static storage.
  const char* text = strerror_r(err, buf, sizeof buf);
  size_t start = out.size();
  out += text;
  if (out.size() > start && IsAsciiUpper(out[start]) &&
      !(out.size() > start + 1 && IsAsciiUpper(out[start + 1]))) {
    out[start] = AsciiLower(out[start]);
  }
}

std::string ErrnoText(int err) {
  std::string text;
  AppendErrnoText(text, err);
  return text;
}

}  // namespace porch
