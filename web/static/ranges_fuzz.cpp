// Fuzz target: Range headers against files of any size. Checks that kept
// ranges lie inside the file, add up to at most its size, and that the
// multipart length matches the texts actually written, or is absent exactly
// when their sum passes the largest int64.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "web/static/multipart.h"
#include "web/static/ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t fileSize;
  std::memcpy(&fileSize, data, 8);
  fileSize = fileSize < 0 ? -(fileSize + 1) : fileSize;
  if (data[0] & 1) fileSize %= 4096;  // small files half of the time
  std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);

  std::vector<porch::web::ByteRange> ranges;
  porch::web::RangeOutcome outcome = porch::web::ParseByteRanges(header, fileSize, ranges);
  if (outcome != porch::web::RangeOutcome::kPartial) return 0;
  if (ranges.empty()) std::abort();
  int64_t total = 0;
  for (const porch::web::ByteRange& r : ranges) {
    if (r.start < 0 || r.length < 1 || r.start > fileSize - r.length) std::abort();
    if (r.length > fileSize - total) std::abort();  // checked before adding: no overflow
    total += r.length;
  }
  if (ranges.size() >= 2 && ranges.size() < 64) {
    // The texts' own sum is checked: near 2^63 bytes it may not fit, and the
    // multipart length must then say so rather than wrap.
    const std::string boundary(porch::web::kBoundaryLength, 'b');
    int64_t texts = 0;
    bool overflow = false;
    std::string part;
    for (size_t i = 0; i < ranges.size(); ++i) {
      part.clear();
      porch::web::AppendPartHead(part, i == 0, boundary, ranges[i], fileSize, "text/css");
      overflow = overflow || __builtin_add_overflow(texts, part.size(), &texts) ||
                 __builtin_add_overflow(texts, ranges[i].length, &texts);
    }
    part.clear();
    porch::web::AppendClosingDelimiter(part, boundary);
    overflow = overflow || __builtin_add_overflow(texts, part.size(), &texts);
    std::optional<int64_t> length =
        porch::web::MultipartLength(ranges, fileSize, boundary.size(), 8);
    if (overflow ? length.has_value() : length != texts) std::abort();
  }
  return 0;
}
