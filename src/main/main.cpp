// porch: serves the site in the working directory on port 5000.
//
// The start-up sequence, in order: standard streams that are not open are
// opened on /dev/null; the soft limit of open files is raised to the hard
// limit; the heap is told to give freed memory back; the web application object, the page templates
// (the process stops with status 2 when they cannot be loaded), the renderer, the request logger,
// the two asset directories, the home page; the content-type table is completed; then the server,
// which returns only when serving fails, and that failure ends the process through a fatal log line
// with status 1. Command-line arguments are ignored.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "lib/mime/mime.h"
#include "src/main/templates.h"
#include "web/dispatch/app.h"
#include "web/requestlog/requestlog.h"
#include "web/server/start.h"
#include "web/static/static.h"

namespace {

// Opens each of the standard streams that is not open on /dev/null (read for
// standard input, write for the others), so that no file or socket the
// program opens later can take descriptor 0, 1 or 2: a console write would
// land in it. A closed standard output then only loses the console texts.
// Without /dev/null the descriptor is held by a path descriptor of "/",
// which fails every read and write.
void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open takes `fd` itself.
    int got = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY));
    if (got < 0) got = open("/", O_PATH);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

// Raises the soft limit of open descriptors to the hard limit: each
// connection holds one, and a file being sent another, so the soft limit a
// shell hands down (often 1024) would make accepts back off under a few
// hundred clients although the hard limit allows far more. The hard limit
// stays what the operator set; when the soft limit cannot be raised, the
// inherited one stays.
void RaiseOpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// Each worker thread allocates from a heap of its own, which by default
// keeps 128 KiB free at its end for good, and gives memory back only when
// more than that is free: after a crowd of connections closes, every
// worker that served some would keep its share. With no padding and the
// threshold at 64 KiB, a heap keeps at most that much free. Serving
// allocates nothing per request, so the heaps seldom grow or shrink.
void ReturnFreedMemory() {
  (void)mallopt(M_TOP_PAD, 0);
  (void)mallopt(M_TRIM_THRESHOLD, 64 * 1024);
}

}  // namespace

int main() {
  OpenMissingStandardStreams();
  RaiseOpenFileLimit();
  ReturnFreedMemory();
  // A peer that goes away while a file is being sent must not end the
  // process; console writes raise the signal themselves (lib/base/console.h).
  std::signal(SIGPIPE, SIG_IGN);

  porch::web::App app;
  std::unique_ptr<porch::Templates> templates = porch::NewTemplates();
  app.SetRenderer(templates.get());
  app.Use(porch::web::NewRequestLogger());
  porch::web::RegisterStatic(app, "/images", "images");
  porch::web::RegisterStatic(app, "/css", "css");
  app.Add("GET", "/", porch::HomeHandler);
  // Read the system's type files now, while the process holds only a few
  // descriptors, rather than at the first request, when connections may
  // hold them all; it also takes that cost off the first request. A failure
  // that outlasts the retries stops the program rather than serve wrong
  // content types for its whole life.
  if (porch::Error err = porch::mime::CompleteTypeTable(); !err.ok()) {
    app.logger().Fatal("content types: " + err.Text());
  }
  porch::Error err = porch::web::Start(app, ":5000");
  app.logger().Fatal(err.Text());
}
