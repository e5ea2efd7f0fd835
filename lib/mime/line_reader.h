// LineReader: reads a text file line by line through one fixed buffer.
//
// A line ends at "\n" or at the end of the file; the "\n" and one "\r" before
// it are not part of the line. A line longer than kMaxLine bytes is a failure,
// like a read error. The reader owns its descriptor. A failed open or read is
// a SystemFailure, which keeps the errno so that a caller can tell a failure
// that may pass (no descriptor or memory free for now) from one that will
// not. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fd.h"

namespace porch::mime {

// Opens `path` read-only; returns the descriptor, or -1 with errno set.
using OpenFile = int (*)(const char* path);

// open(2) with O_RDONLY | O_CLOEXEC, retried when interrupted.
int OpenReadOnly(const char* path);

// The failure of a system call on a file: its text and its errno.
class SystemFailure final : public ErrorValue {
 public:
  SystemFailure(std::string text, int err) : text_(std::move(text)), err_(err) {}
  int err() const { return err_; }
  void AppendText(std::string& out) const override { out += text_; }

 private:
  std::string text_;
  int err_;
};

// True when `error` is a SystemFailure that may pass if tried again: no
// descriptor free in the process (EMFILE) or the system (ENFILE), no kernel
// memory (ENOMEM), or an interrupted call (EINTR).
bool IsTransient(const Error& error);

class LineReader {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  LineReader() = default;

  // Opens `path` with `open`. Returns ok on success; otherwise a
  // SystemFailure "open <path>: <reason>" (a directory opens, and then fails
  // to read).
  Error Open(const char* path, OpenFile open = OpenReadOnly);

  // Reads the next line into *line (a view into the reader's buffer, valid
  // until the next call). Returns true with a line; false at the end of the
  // file or on failure, and then *error is ok at the end of the file, or says
  // what failed (a read error, as a SystemFailure, or a line longer than
  // kMaxLine). After a failure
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
