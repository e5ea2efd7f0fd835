// Fuzz target: HTTP-date parsing. Every accepted date formats back, in
// IMF-fixdate form, to a text that parses to the same time.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/http/httpdate.h"
#include "lib/http/httpdate_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<time_t> t = porch::http::ParseHttpDateAt(text, 1780272000);
  if (!t) return 0;
  // Years 0000 to 9999 (and a leap second at the very end).
  if (*t < -62167219200 || *t > 253402300800) std::abort();
  if (*t == 253402300800) return 0;
  std::string out;
  porch::http::AppendHttpDate(out, *t);
  std::optional<time_t> back = porch::http::ParseHttpDate(out);
  if (!back || *back != *t) std::abort();
  return 0;
}
