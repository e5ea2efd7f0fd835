#include "lib/http/percent_decode.h"

#include "lib/http/byte_classes.h"

namespace porch::http {

bool DecodePercent(std::string_view in, std::string* out) {
  out->resize(in.size());
  size_t n = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must lie within `in`: the byte after it is not ours.
      if (in.size() - i < 3) return false;
      if (!Is(in[i + 1], kHexDigit) || !Is(in[i + 2], kHexDigit)) return false;
      c = static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      i += 2;
    }
    (*out)[n++] = c;
  }
  out->resize(n);
  return true;
}

}  // namespace porch::http
