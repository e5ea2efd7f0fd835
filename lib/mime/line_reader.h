// LineReader: reads a text file line by line through one fixed buffer.
//
// A line ends at "\n" or at the end of the file; the "\n" and one "\r" before
// it are not part of the line. A line longer than kMaxLine bytes is a failure,
// like a read error. The reader owns its descriptor. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fd.h"

namespace porch::mime {

class LineReader {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  LineReader() = default;

  // Opens `path` read-only. Returns true on success; false when it cannot be
  // opened (a directory opens, and then fails to read).
  bool Open(const char* path);

  // Reads the next line into *line (a view into the reader's buffer, valid
  // until the next call). Returns true with a line; false at the end of the
  // file or on failure, and then *error is ok at the end of the file, or says
  // what failed (a read error, a line longer than kMaxLine). After a failure
  // the file is closed and later calls return false with *error ok.
  bool Next(std::string_view* line, Error* error);

 private:
  bool Fill(Error* error);

  UniqueFd fd_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0;  // first unconsumed byte
  size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
};

}  // namespace porch::mime
