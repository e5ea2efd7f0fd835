/*
 * Checks template loading against real temporary directories: which names are picked up, which
 * definition wins when several files define the same template, and how failures are worded. Views
 * writes a map of names and texts to disk, and LoadAndRender loads such a directory and executes
 * "index" from it. NewTemplates is run in a child process because its failure ends the process.
 */
#include "src/main/templates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace porch {
namespace {

namespace fs = std::filesystem;

// A views directory holding the given files (a name ending in "/" is made a
// directory).
class Views {
 public:
  explicit Views(const std::map<std::string, std::string>& files) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array rather than
    // a pointer to a literal.
    char tmpl[] = "/tmp/porch-views-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    for (const auto& [name, text] : files) {
      fs::path p = fs::path(dir_) / name;
      if (name.back() == '/') {
        fs::create_directories(p);
        continue;
      }
      // Needed for names such as "sub/a.html", since ofstream creates no directories.
      fs::create_directories(p.parent_path());
      // The temporary stream is closed at the end of this statement, so the text is in the file
      // before anything loads it.
      std::ofstream(p) << text;
    }
  }
  ~Views() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// When load holds an error, render and out keep their initial state, so load has to be checked
// first.
struct Rendered {
  Error load;
  Error render;
  std::string out;
};

// The directory is removed on return; the result stays usable because it holds the output and
// errors, not paths to be read later.
Rendered LoadAndRender(const std::map<std::string, std::string>& files) {
  Views v(files);
  Rendered r;
  Templates t;
  r.load = LoadTemplates(v.dir(), t.templates);
  if (r.load.ok()) r.render = t.templates.Execute(r.out, "index", tmpl::Value::Record());
  return r;
}

TEST(LoadTemplates, NamesOrderAndReplacement) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string want;  // rendered "index", or the start of the render error
  };
  // Two cases rest on byte values: 'B' (0x42) sorts before 'a' (0x61), so a.html is loaded last
  // and wins; ".html" sorts before ".z.html" because 'h' is below 'z'.
  const Case cases[] = {
      {"later file wins",
       {{"a.html", "{{define \"index\"}}A{{end}}"}, {"b.html", "{{define \"index\"}}B{{end}}"}},
       "B"},
      {"an empty later body never replaces",
       {{"a.html", "{{define \"index\"}}A{{end}}"},
        {"b.html", "{{define \"index\"}} {{/* c */}} {{end}}"}},
       "A"},
      {"byte order, not case order",
       {{"B.html", "{{define \"index\"}}upper{{end}}"},
        {"a.html", "{{define \"index\"}}lower{{end}}"}},
       "lower"},
      {"dot files and .html itself are read",
       {{".html", "{{define \"index\"}}dot{{end}}"},
        {".z.html", "{{define \"index\"}}dotz{{end}}"}},
       "dotz"},
      {"other names and subfolders are not read",
       {{"layout.html", "{{define \"index\"}}L{{end}}"},
        {"notes.txt", "{{define \"index\"}}T{{end}}"},
        {"index.HTML", "{{define \"index\"}}H{{end}}"},
        {"sub/a.html", "{{define \"index\"}}S{{end}}"}},
       "L"},
      {"a file named index.html does not define index",
       {{"index.html", "hello"}},
       "template: \"index\" is undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rendered r = LoadAndRender(c.files);
    ASSERT_TRUE(r.load.ok()) << r.load.Text();
    // `want` serves both outcomes: the whole output when rendering succeeds, only the start of the
    // message when it fails.
    if (r.render.ok()) {
      EXPECT_EQ(r.out, c.want);
    } else {
      EXPECT_EQ(r.render.Text().substr(0, c.want.size()), c.want);
    }
  }
}

TEST(LoadTemplates, Failures) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string wantPrefix;  // after the directory is replaced by "views"
  };
  const Case cases[] = {
      {"nothing matches",
       {{"notes.txt", "x"}},
       "template: pattern matches no files: `views/*.html`"},
      {"a directory named x.html",
       {{"a.html", "ok"}, {"x.html/", ""}},
       "read views/x.html: is a directory"},
      {"parse error names file and line",
       {{"a.html", "ok"}, {"b.html", "one\ntwo {{if}}"}},
       "template: b.html:2: "},
      {"duplicate definition in one file",
       {{"a.html", "{{define \"x\"}}1{{end}}\n\n{{define \"x\"}}2{{end}}"}},
       "template: a.html:3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Views v(c.files);
    tmpl::Set set;
    Error err = LoadTemplates(v.dir(), set);
    ASSERT_FALSE(err.ok());
    std::string text = err.Text();
    // The directory name differs on every run, so each occurrence is replaced with "views" to
    // allow fixed expectations. The search restarts from the beginning and ends once no occurrence
    // is left.
    for (size_t at; (at = text.find(v.dir())) != std::string::npos;)
      text.replace(at, v.dir().size(), "views");
    EXPECT_EQ(text.substr(0, c.wantPrefix.size()), c.wantPrefix) << text;
  }
}

// opendir fails here, which gives an empty list, so a missing directory reports the same error as
// one without matches.
TEST(LoadTemplates, MissingDirectoryMatchesNothing) {
  tmpl::Set set;
  Error err = LoadTemplates("/nonexistent-porch-dir", set);
  EXPECT_EQ(err.Text(), "template: pattern matches no files: `/nonexistent-porch-dir/*.html`");
}

TEST(NewTemplates, FailureExitsWithStatusTwoAndWritesOnlyStandardError) {
  Views v(std::map<std::string, std::string>{{"notes.txt", "x"}});
  std::string old = fs::current_path();
  // The statement runs in a child process, so its change of directory and its exit leave the test
  // program untouched. The change is needed because NewTemplates looks for "views" relative to the
  // working directory, and this one has none.
  EXPECT_EXIT(
      {
        fs::current_path(v.dir());
        NewTemplates();
      },
      ::testing::ExitedWithCode(2),
      "^panic: template: pattern matches no files: `views/\\*.html`\n\n");
  fs::current_path(old);
}

}  // namespace
}  // namespace porch
