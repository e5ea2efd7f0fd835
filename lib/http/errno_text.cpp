#include "lib/http/errno_text.h"

#include <string.h>

namespace porch::http {

void AppendErrnoText(std::string& out, int err) {
  char buf[128];
  // The GNU strerror_r returns the text, in buf or in static storage.
  const char* text = strerror_r(err, buf, sizeof buf);
  size_t start = out.size();
  out += text;
  if (out.size() > start && out[start] >= 'A' && out[start] <= 'Z') out[start] += 'a' - 'A';
}

}  // namespace porch::http
