/*
 * Writes a whole text to a descriptor, resuming after short or interrupted writes.
 */
#include "web/server/console.h"

#include <unistd.h>

#include <cerrno>

namespace porch::web {

bool WriteConsole(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // What earlier turns wrote stays written.
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace porch::web
