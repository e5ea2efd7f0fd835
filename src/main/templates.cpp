/*
 * Loads the page templates from a directory into a set and renders pages from that set.
 * NewTemplates goes through LoadTemplates, which lists the matching names, reads each file whole
 * and adds it to the set, stopping at the first error; NewTemplates turns such an error into the
 * end of the process. After that, Render executes a named template against an empty record.
 */
#include "src/main/templates.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "lib/base/console.h"
#include "lib/base/errno_text.h"
#include "lib/base/fd.h"
#include "lib/base/stacktrace.h"

namespace porch {
namespace {

bool EndsWithHtml(std::string_view name) {
  // The length test has to come first: for a shorter name, size() - 5 wraps around and substr
  // throws.
  return name.size() >= 5 && name.substr(name.size() - 5) == ".html";
}

// The names in `dir` ending in ".html"; an unreadable dir lists nothing.
std::vector<std::string> ListHtml(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The name is copied because a later readdir may overwrite the entry it points into.
    if (EndsWithHtml(name)) names.emplace_back(name);
  }
  ::closedir(d);
  // readdir promises no order, and the order matters: a later file can replace a template defined
  // by an earlier one.
  std::sort(names.begin(), names.end());
  return names;
}

Error ReadWhole(const std::string& path, std::string* out) {
  // Opening a directory read-only succeeds, so an entry that is a directory fails at the first
  // read instead.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error::Plain("open " + path + ": " + ErrnoText(errno));
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Plain("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) return Error();
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Error LoadTemplates(std::string_view dir, tmpl::Set& set) {
  std::string d(dir);
  std::vector<std::string> names = ListHtml(d);
  if (names.empty()) {
    return Error::Plain("template: pattern matches no files: `" + d + "/*.html`");
  }
  std::string text;
  for (const std::string& name : names) {
    if (Error err = ReadWhole(d + "/" + name, &text); !err.ok()) return err;
    if (Error err = set.AddFile(name, text); !err.ok()) return err;
  }
  return Error();
}

std::unique_ptr<Templates> NewTemplates() {
  auto t = std::make_unique<Templates>();
  if (Error err = LoadTemplates("views", t->templates); !err.ok()) {
    std::string text = "panic: ";
    err.AppendText(text);
    text += "\n\nstack of the start-up thread:\n";
    AppendStackTrace(text);
    WriteConsole(2, text);
    // _Exit runs no destructors or exit handlers and ends the process at once.
    std::_Exit(2);
  }
  return t;
}

Error Templates::Render(std::string& sink, std::string_view name, const std::any& data,
                        web::Context&) {
  // Every page gets the empty record; any other data would be a programming
  // error of this program, and it renders as the empty record too.
  (void)data;
  // Built on the first call; the language makes that initialization safe when several request
  // threads arrive together.
  static const tmpl::Value kPage = tmpl::Value::Record();
  return templates.Execute(sink, name, kPage);
}

Error HomeHandler(web::Context& c) { return c.Render(200, "index", Page{}); }

}  // namespace porch
