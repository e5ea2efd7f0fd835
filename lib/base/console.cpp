#include "lib/base/console.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace porch {

int WriteConsole(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      if (err == EPIPE && (fd == 1 || fd == 2)) {
        std::signal(SIGPIPE, SIG_DFL);
        ::raise(SIGPIPE);
      }
      return err;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace porch
