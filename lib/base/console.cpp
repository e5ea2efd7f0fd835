#include "lib/base/console.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <shared_mutex>

namespace porch {
namespace {

// A write of at most PIPE_BUF bytes reaches a pipe, a regular file or a
// terminal in one piece. A longer one may be split by the kernel (a pipe
// takes it in pieces as its reader drains it), and another thread's text
// could land between the pieces. So short texts, nearly all of them, are
// written concurrently under the shared side of this lock, and a long one
// under its exclusive side: no console text ever lands inside another.
std::shared_mutex& ConsoleLock() {
  static std::shared_mutex* lock = new std::shared_mutex();  // never destroyed
  return *lock;
}

// True unless `fd` is a regular file, a terminal or another character
// device: the kernel writes each write(2) to those whole, under a lock of its
// own, whatever its size, so no lock of ours is needed. Pipes and sockets
// (standard output under a pager, a supervisor or `| tee`) need ours.
bool MaySplit(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  return !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
}

// Standard output and standard error are looked at once; any other
// descriptor is treated as one that may split a long write.
bool NeedsLock(int fd) {
  static const bool out = MaySplit(1);
  static const bool err = MaySplit(2);
  if (fd == 1) return out;
  if (fd == 2) return err;
  return true;
}

int WriteAll(int fd, std::string_view text) {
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

}  // namespace

int WriteConsole(int fd, std::string_view text) {
  if (!NeedsLock(fd)) return WriteAll(fd, text);
  if (text.size() <= PIPE_BUF) {
    std::shared_lock<std::shared_mutex> hold(ConsoleLock());
    return WriteAll(fd, text);
  }
  std::unique_lock<std::shared_mutex> hold(ConsoleLock());
  return WriteAll(fd, text);
}

}  // namespace porch
