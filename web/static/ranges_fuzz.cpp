// Fuzz target: Range headers against files of any size. Checks that kept
// ranges lie inside the file, add up to at most its size, and that the
// multipart length matches the texts actually written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    total += r.length;
    if (total > fileSize) std::abort();
  }
  if (ranges.size() >= 2 && ranges.size() < 64) {
    const std::string boundary(porch::web::kBoundaryLength, 'b');
    int64_t texts = 0;
    std::string part;
    for (size_t i = 0; i < ranges.size(); ++i) {
      part.clear();
      porch::web::AppendPartHead(part, i == 0, boundary, ranges[i], fileSize, "text/css");
      texts += static_cast<int64_t>(part.size()) + ranges[i].length;
    }
    part.clear();
    porch::web::AppendClosingDelimiter(part, boundary);
    texts += static_cast<int64_t>(part.size());
    if (porch::web::MultipartLength(ranges, fileSize, boundary.size(), 8) != texts) std::abort();
  }
  return 0;
}
