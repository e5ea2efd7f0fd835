// The multipart/byteranges body of a response with several ranges.
//
// Each part is a delimiter, "Content-Range" and "Content-Type" lines, an
// empty line and the bytes of the range; a closing delimiter ends the body.
// Only the texts between the ranges are built here: the range bytes come
// from the file. The body's length is computed from the ranges and the
// texts' lengths alone, in time linear in the number of ranges.
// MultipartParts makes the texts one part at a time, as the body is sent,
// so that a body of many ranges never holds all its part heads at once.
// Pure apart from NewBoundary; thread-safe (a MultipartParts is used by one
// thread at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/response.h"
#include "web/static/ranges.h"

namespace porch::web {

// Length of a boundary: 60 lower-case hexadecimal digits.
inline constexpr size_t kBoundaryLength = 60;

// Writes a new boundary from 30 bytes of the kernel's cryptographically
// secure random source into out[0, kBoundaryLength). Returns ok, or the
// operating system's error when no random bytes can be had.
Error NewBoundary(char* out);

// Appends the "Content-Range" value of `r` in a file of `size` bytes:
// "bytes first-last/size".
void AppendContentRange(std::string& out, const ByteRange& r, int64_t size);

// Appends the text that precedes the bytes of part `r`: the delimiter
// ("--" boundary CRLF for the first part, CRLF "--" boundary CRLF for the
// others), the two header lines and the empty line.
void AppendPartHead(std::string& out, bool first, std::string_view boundary, const ByteRange& r,
                    int64_t size, std::string_view contentType);

// Appends the closing delimiter: CRLF "--" boundary "--" CRLF.
void AppendClosingDelimiter(std::string& out, std::string_view boundary);

// The exact length of the whole body for `ranges` (at least one), or none
// when it passes the largest int64 (ranges of a file near 2^63 bytes).
std::optional<int64_t> MultipartLength(std::span<const ByteRange> ranges, int64_t size,
                                       size_t boundaryLength, size_t contentTypeLength);

// The parts of the body for `ranges` of a file of `size` bytes: each part
// head followed by its range, then the closing delimiter alone.
class MultipartParts final : public http::BodyParts {
 public:
  MultipartParts(std::span<const ByteRange> ranges, int64_t size, std::string_view boundary,
                 std::string_view contentType)
      : ranges_(ranges.begin(), ranges.end()),
        size_(size),
        boundary_(boundary),
        contentType_(contentType) {}

  bool Next(std::string& text, int64_t* offset, int64_t* length) override;

 private:
  std::vector<ByteRange> ranges_;
  size_t next_ = 0;
  int64_t size_;
  std::string boundary_;
  std::string contentType_;
};

}  // namespace porch::web
