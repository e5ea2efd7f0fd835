// Byte-range requests: the "Range" header against a file of known size.
//
// Ranges keep the client's order; they are never sorted, merged or checked
// for overlap. The parse is linear in the header's length, and the ranges
// kept are bounded by the file size (every kept range holds at least one
// byte, and a request for more bytes than the file has is served whole), so
// a hostile header costs no more than its own length. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace porch::web {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;  // at least 1

  int64_t last() const { return start + length - 1; }
  bool operator==(const ByteRange&) const = default;
};

enum class RangeOutcome {
  kWhole,      // serve the whole file with 200
  kPartial,    // serve the ranges with 206
  kInvalid,    // 416 "invalid range"
  kNoOverlap,  // 416 "invalid range: failed to overlap", Content-Range "bytes */size"
};

// Parses `header` (a non-empty "Range" value) for a file of `size` bytes into
// `ranges` (cleared first). Returns:
//   kPartial  with one or more ranges in `ranges`;
//   kWhole    when no range remains ("bytes=" or only empty elements), when
//             every range lies beyond an empty file, or when the lengths of
//             the ranges add up to more than the size;
//   kInvalid  when the value does not begin with "bytes=" or an element is
//             malformed (no "-", a bad number, a last position before the
//             first);
//   kNoOverlap when every element lies beyond a non-empty file (a first
//             position at or past the end, or a suffix length of 0).
// `ranges` is meaningful only for kPartial.
RangeOutcome ParseByteRanges(std::string_view header, int64_t size, std::vector<ByteRange>& ranges);

// Parses a decimal integer with an optional leading "+" (and, when
// allowMinus, "-") into *out. Returns false on an empty text, a byte that is
// not a digit, or a value outside int64.
bool ParseDecimal(std::string_view text, bool allowMinus, int64_t* out);

}  // namespace porch::web
