// Test helpers for code that writes to a file descriptor: an unnamed
// temporary file read back from its start, a pipe whose read end does not
// block, drained of what has been written so far, a pseudo-terminal, and a
// spell of descriptor exhaustion. For tests only; not
// thread-safe. Each object owns its descriptors and closes them when it goes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/base/fd.h"

namespace porch::testing {

// A temporary file, created in /tmp and unlinked at once. Returns an invalid
// UniqueFd when the file cannot be made.
inline UniqueFd TempFile() {
  char name[] = "/tmp/porch-test-XXXXXX";
  UniqueFd fd(::mkstemp(name));
  if (fd.valid()) ::unlink(name);
  return fd;
}

// All bytes of the file `fd` from offset 0, read with pread so the file
// position stays where it is; "" when nothing can be read.
inline std::string ReadAll(int fd) {
  std::string all;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return all;
}

// Reads `fd` until a read returns nothing or fails: for a descriptor that
// does not block, what has been written to it so far.
inline std::string DrainFd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Opens a pseudo-terminal pair: *slave is a terminal in the isatty sense for
// the code under test to write to, *master the side the test reads. Returns
// false when either side cannot be opened.
inline bool OpenPty(UniqueFd* master, UniqueFd* slave) {
  master->Reset(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!master->valid() || ::grantpt(master->get()) != 0 || ::unlockpt(master->get()) != 0) {
    return false;
  }
  const char* name = ::ptsname(master->get());
  if (name == nullptr) return false;
  slave->Reset(::open(name, O_RDWR | O_NOCTTY));
  return slave->valid();
}

// A pipe: code under test writes to `write`, the test reads `read`, which
// does not block.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    ::close(read);
    ::close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // What has been written to the pipe since the last call.
  std::string Drain() const { return DrainFd(read); }

  int read = -1, write = -1;
};

// While it lives, the process has no free descriptor: the limit is lowered
// to 64 and the table filled with copies of standard input. The limit and
// the table are restored when it goes. full() says whether the last copy
// failed for want of a descriptor (EMFILE), as intended.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit low = saved_;
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    lowered_ = true;
    for (int fd; (fd = ::dup(0)) >= 0;) held_.push_back(fd);
    full_ = errno == EMFILE;
  }
  ~NoFreeDescriptors() {
    for (int fd : held_) ::close(fd);
    if (lowered_) {
      EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0);
    }
  }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  bool full() const { return full_; }

 private:
  rlimit saved_{};
  std::vector<int> held_;
  bool lowered_ = false;
  bool full_ = false;
};

}  // namespace porch::testing
