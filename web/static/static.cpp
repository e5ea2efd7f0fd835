// Registration of static directories and the per-request handler: from the
// tail capture to an open file. The name is opened once; the descriptor that
// answers the lookup is the one the responder sends from.
#include "web/static/static.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "lib/base/errno_text.h"
#include "lib/base/scratch.h"
#include "web/dispatch/httperror.h"
#include "web/static/names.h"
#include "web/static/responder.h"

namespace porch::web {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Buffers reused from one request to the next on the same thread.
struct Names {
  std::string decoded;
  std::string name;
  std::string path;
  std::string location;
};

// Opens `path` (or `name` relative to the directory `dirFd` when dirFd >= 0)
// read-only. Returns the descriptor, or -1 with errno set.
int OpenReadOnly(int dirFd, const char* path) {
  while (true) {
    int fd = dirFd >= 0 ? openat(dirFd, path, kOpenFlags) : open(path, kOpenFlags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

std::string_view BaseName(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

Error StatError(std::string_view path, int err) {
  std::string text = "stat ";
  text.append(path);
  text.append(": ");
  AppendErrnoText(text, err);
  return Error::Plain(std::move(text));
}

Error Serve(Context& c, std::string_view assetDir, Names& n) {
  if (Error err = UnescapePathParam(c.Param("*"), n.decoded); !err.ok()) return err;
  std::string_view rest = n.decoded;
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  CleanPath(rest, n.name);
  if (!IsValidFileName(n.name)) return ErrNotFound();

  n.path.assign(assetDir);
  n.path.push_back('/');
  n.path.append(n.name);
  UniqueFd file(OpenReadOnly(-1, n.path.c_str()));
  if (!file.valid()) return ErrNotFound();
  struct stat st;
  if (fstat(file.get(), &st) != 0) return ErrNotFound();

  if (!S_ISDIR(st.st_mode)) {
    ServeContent(c, BaseName(n.name), st.st_mtim, S_ISREG(st.st_mode) ? st.st_size : -1,
                 std::move(file));
    return Error();
  }

  std::string_view requestPath = c.request().path;
  if (!requestPath.empty() && requestPath.back() != '/') {
    // Reuse `decoded` for the target before it is made safe.
    n.decoded.assign(requestPath);
    n.decoded.push_back('/');
    n.location.clear();
    AppendSafeLocation(n.location, n.decoded);
    return c.Redirect(301, n.location);
  }

  UniqueFd index(OpenReadOnly(file.get(), "index.html"));
  if (!index.valid()) return ErrNotFound();
  file.Reset();
  if (fstat(index.get(), &st) != 0) {
    int err = errno;
    if (n.name == ".") n.path.resize(assetDir.size());
    n.path.append("/index.html");
    return StatError(n.path, err);
  }
  // An index.html that is itself a directory is no page to send.
  if (S_ISDIR(st.st_mode)) return ErrNotFound();
  ServeContent(c, "index.html", st.st_mtim, S_ISREG(st.st_mode) ? st.st_size : -1,
               std::move(index));
  return Error();
}

}  // namespace

Error ServeStaticFile(Context& c, std::string_view assetDir) {
  Names& n = ThreadScratch<Names>();
  Error err = Serve(c, assetDir, n);
  ReleaseIfLarge(n.decoded);
  ReleaseIfLarge(n.name);
  ReleaseIfLarge(n.path);
  return err;
}

void RegisterStatic(App& app, std::string_view prefix, std::string_view dir) {
  std::string assetDir = ResolveAssetDir(app.staticRoot(), dir);
  std::string pattern(prefix);
  pattern.push_back('*');
  app.Add("GET", pattern,
          [assetDir = std::move(assetDir)](Context& c) { return ServeStaticFile(c, assetDir); });
}

}  // namespace porch::web
