// ServerErrorLog: the HTTP server's plain line log (accept failures, handler
// panics).
//
// Each line is a fixed prefix (the logger name and ": "), the message and a
// line feed, written in one write under this log's own lock, so lines from
// several threads never mix. Print is thread-safe; the log does not own its
// file descriptor, which must stay open while the log is used.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace porch::web {

class ServerErrorLog {
 public:
  // Lines start with `prefix` (the logger name and ": ") and go to `fd`.
  ServerErrorLog(std::string prefix, int fd);
  // Writes prefix, message and a line feed unless message ends with one, in
  // one write under this log's own lock. Failures are ignored.
  void Print(std::string_view message);

 private:
  std::string prefix_;
  int fd_;
  std::mutex lock_;
};

}  // namespace porch::web
