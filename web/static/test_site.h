// A temporary site directory for tests of the static handler, and a helper
// that drives one request through an App and the server's own response,
// reading the answer off the wire. For tests only.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/http/testing/wire_exchange.h"
#include "web/dispatch/app.h"
#include "web/static/static.h"

namespace porch::testing {

class TestSite {
 public:
  TestSite() {
    // mkdtemp overwrites the X's in place, so this must be a writable array; root_ then copies the
    // result before the array goes out of scope.
    char tmpl[] = "/tmp/porch-static-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) std::abort();
    root_ = dir;
  }
  ~TestSite() {
    // FTW_DEPTH visits a directory's contents before the directory, since remove fails on a
    // non-empty one. FTW_PHYS keeps the walk from following symlinks, so a link pointing outside
    // the tree is removed but its target is left alone.
    nftw(
        root_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  void Mkdir(std::string_view rel) { ASSERT_EQ(mkdir(Path(rel).c_str(), 0755), 0) << rel; }
  void Write(std::string_view rel, std::string_view content) {
    int fd = open(Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // Dated a second back: the kernel may stamp a file just written with a
    // finer time than the coarse clock the server dates its answers by, so
    // that it would look written ahead of the clock.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {{now.tv_sec - 1, now.tv_nsec}, {now.tv_sec - 1, now.tv_nsec}};
    ASSERT_EQ(futimens(fd, times), 0) << rel;
    close(fd);
  }
  void Symlink(std::string_view target, std::string_view rel) {
    ASSERT_EQ(symlink(std::string(target).c_str(), Path(rel).c_str()), 0) << rel;
  }
  void SetMtime(std::string_view rel, time_t sec, long nsec = 0) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }

 private:
  std::string root_;
};

// What one request produced.
struct Exchange {
  std::unique_ptr<http::testing::WireExchange> wire;
  Error handlerError;  // what the route's handler returned

  // The peer reads the whole answer.
  void Send() { wire->SendAll(); }
  int status() const { return wire->wire().status; }
  std::string header(std::string_view name) const {
    const std::string* v = wire->wire().Find(name);
    return v ? *v : std::string("<none>");
  }
  // The header field names on the wire, sorted and joined with ",".
  std::string names() const { return wire->wire().Names(); }
  std::string body() const { return wire->wire().body; }
  // The exchange ended: for a body of file ranges, only once it is sent.
  bool ended() const { return wire->ended(); }
};

// An App whose handler errors are captured by a middleware.
class Site {
 public:
  Site() {
    // The lambdas hold this Site's address, so it must stay in place while app is in use.
    app.Use([this](web::Handler next) {
      return [this, next](web::Context& c) {
        Error err = next(c);
        lastError_ = err;
        return err;
      };
    });
  }

  // Runs the request and leaves its answer unsent.
  Exchange Start(std::string_view target, const http::testing::Fields& fields = {},
                 std::string_view method = "GET") {
    Exchange ex;
    ex.wire = std::make_unique<http::testing::WireExchange>(method, target, fields);
    lastError_ = Error();
    EXPECT_TRUE(ex.wire->parsed()) << target;
    if (ex.wire->parsed()) ex.wire->Run(app);
    ex.handlerError = lastError_;
    return ex;
  }
  // Runs the request and reads its whole answer.
  Exchange Get(std::string_view target, const http::testing::Fields& fields = {},
               std::string_view method = "GET") {
    Exchange ex = Start(target, fields, method);
    ex.Send();
    return ex;
  }

  web::App app;

 private:
  Error lastError_;
};

// The number of open descriptors of this process.
inline int OpenFdCount() {
  int n = 0;
  // F_GETFD fails on a closed descriptor, so with only 0, 1, 2 and 7 open the result is 4.
  // Descriptors from 1024 up are not counted.
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

}  // namespace porch::testing
