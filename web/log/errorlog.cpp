#include "web/log/errorlog.h"

#include "lib/base/console.h"

namespace porch::web {

ServerErrorLog::ServerErrorLog(std::string prefix, int fd) : prefix_(std::move(prefix)), fd_(fd) {}

void ServerErrorLog::Print(std::string_view message) {
  // Rare (accept failures, handler panics): a fresh buffer is good enough.
  std::string line;
  line.reserve(prefix_.size() + message.size() + 1);
  line += prefix_;
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';

  std::lock_guard<std::mutex> hold(lock_);
  WriteConsole(fd_, line);  // a lost line is ignored
}

}  // namespace porch::web
