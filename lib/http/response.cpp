/*
 * Writes a body of parts at once, each part's text and then its file range, stopping at the first
 * error.
 */
#include "lib/http/response.h"

namespace porch::http {

WriteResult Response::WriteParts(std::unique_ptr<BodyParts> parts, int64_t /*length*/) {
  WriteResult total;
  std::string text;
  int64_t offset = 0;
  int64_t length = 0;
  for (;;) {
    text.clear();
    if (!parts->Next(text, &offset, &length)) break;
    WriteResult r = Write(text);
    // Added before the error check, so bytes a failing call accepted still count.
    total.n += r.n;
    if (!r.error.ok()) {
      if (total.error.ok()) total.error = r.error;
      break;
    }
    if (length == 0) continue;
    r = WriteFileRange(offset, length);
    total.n += r.n;
    if (!r.error.ok()) {
      if (total.error.ok()) total.error = r.error;
      break;
    }
  }
  return total;
}

}  // namespace porch::http
