// The multipart/byteranges body of a response with several ranges.
//
// Each part is a delimiter, "Content-Range" and "Content-Type" lines, an
// empty line and the bytes of the range; a closing delimiter ends the body.
// Only the texts between the ranges are built here: the range bytes come
// from the file. The body's length is computed from the ranges and the
// texts' lengths alone, in time linear in the number of ranges.
// Pure apart from NewBoundary; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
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

// The exact length of the whole body for `ranges` (at least one).
int64_t MultipartLength(std::span<const ByteRange> ranges, int64_t size, size_t boundaryLength,
                        size_t contentTypeLength);

}  // namespace porch::web
