// ChunkedDecoder: walks a chunked request body (RFC 9112 section 7.1)
// without keeping it: hex chunk sizes (bounded, no sign, no space), bounded
// chunk extensions, CRLF line ends, trailer fields up to the final empty
// line. The body may arrive in pieces of any size. One decoder per
// connection, reset for each body; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace porch::http {

class ChunkedDecoder {
 public:
  enum class Status { kDone, kNeedMore, kError };
  // Consumes bytes of `in`; sets *consumed and adds the chunk-data bytes
  // seen to *dataBytes. kDone once the last chunk and trailers are read.
  Status Feed(std::string_view in, size_t* consumed, int64_t* dataBytes);
  void Reset();
  // The chunk-data bytes announced by the chunk sizes read so far, the
  // current chunk's whole size included before its data has arrived
  // (saturating at the largest int64_t).
  int64_t announced() const { return announced_; }

  // Bounds on the framing around the data.
  static constexpr size_t kMaxExtensionBytes = 4096;  // per chunk line, from the ";"
  static constexpr size_t kMaxTrailerBytes = 16384;   // all trailer lines

 private:
  enum class State {
    kSize,          // hex digits of chunk-size
    kSizeSpace,     // white space after the size, before ";"
    kExtension,     // chunk-ext up to CR
    kSizeLf,        // LF after the chunk line
    kData,          // chunk-data
    kDataCr,        // CR after chunk-data
    kDataLf,        // LF after chunk-data
    kTrailerStart,  // start of a trailer line, or the final CR
    kTrailerName,   // field name of a trailer line
    kTrailerValue,  // up to CR
    kTrailerLf,     // LF after a trailer line
    kFinalLf,       // LF of the final empty line
    kDone,          // the body has ended
    kError,         // the body is malformed; nothing more is read
  };

  State state_ = State::kSize;
  int64_t remaining_ = 0;
  int64_t announced_ = 0;
  size_t lineBytes_ = 0;
  size_t trailerBytes_ = 0;
};

}  // namespace porch::http
