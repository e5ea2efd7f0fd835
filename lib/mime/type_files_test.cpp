/*
 * Runs the type-file readers on fixture files beside this source, on temporary files and on paths
 * that do not exist, then looks extensions up in the resulting table. The number of outcomes shows
 * which files were opened, and the lookups show whose entries won. Transient failures come from
 * FlakyOpener, which stands in for the normal opener, and once from really using up the
 * descriptors. FlakyOpener keeps its state in static members, so a test has to call Arm before
 * using it.
 */
#include "lib/mime/type_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base/test_fd.h"

namespace porch::mime {
namespace {

// Builds the path from __FILE__, so the source tree must be reachable under the path the compiler
// was given. Without a "/" in it, rfind gives npos, npos + 1 is 0, and the path becomes relative
// to the working directory. An empty name yields the testdata directory itself, which some tests
// use as a file that opens but cannot be read.
std::string Fixture(std::string_view name) {
  std::string dir = __FILE__;
  dir.resize(dir.rfind('/') + 1);
  return dir + "testdata/" + std::string(name);
}

// A file written for one test and removed after it.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // mkstemp replaces the six X in place, so they must stay at the end and the string must be
    // writable.
    path_ = ::testing::TempDir() + "porch_mime_XXXXXX";
    int fd = ::mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test can open it.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // The pointer is valid only while this object lives, so the object must outlast the path arrays
  // built from it.
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// Opening it fails because the directory does not exist, which is not a transient failure, so the
// readers go on to the next path.
constexpr const char* kMissing = "/nonexistent/porch/mime.types";

struct LookupCase {
  const char* ext;
  const char* want;
};

// An empty want means that the table has no entry for the extension.
void ExpectLookups(const TypeTable& table, std::initializer_list<LookupCase> cases) {
  for (const LookupCase& c : cases) EXPECT_EQ(table.Find(c.ext), c.want) << c.ext;
}

TEST(GlobFile, ParsesLinesWithPrecedence) {
  TypeTable table;
  table.InstallBuiltins();
  std::string globs = Fixture("globs2");
  // The missing path comes first to show that it is passed over without an outcome: two paths, one
  // outcome.
  const char* globFiles[] = {kMissing, globs.c_str()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, globFiles, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path, globs);
  EXPECT_TRUE(out[0].error.ok()) << out[0].error.Text();

  ExpectLookups(
      table, {
                 {".html", "text/html; charset=utf-8"},  // built-in wins
                 {".png", "image/png"},                  // built-in wins over a glob line
                 {".readme", "text/x-readme; charset=utf-8"},
                 {".README", "text/x-readme; charset=utf-8"},
                 {".dup", "application/x-first"},      // earlier line wins
                 {".TAR", "application/x-upper-tar"},  // as written
                 {".tar", "application/x-tar"},  // its own line, replacing the lower-case copy
                 {".Tar", "application/x-tar"},
                 {".pcx", ""},  // "[" in the glob
                 {".[Pp][Cc][Xx]", ""},
                 {".a?c", ""},
                 {".*", ""},
                 {"README", ""},
                 {".", ""},                                // glob "*." is too short
                 {".nw", ""},                              // empty weight
                 {".cm", ""},                              // commented out
                 {".bad", "application/x-after-bad"},      // "bad type" dropped, next line sets it
                 {".lat", "text/x-latin;charset=latin1"},  // names a charset: kept as written
                 {".fl", "application/x-flags"},           // later fields ignored
                 {".tar.gz", "application/x-gz-tar"},
                 {".crlf", "text/x-crlf; charset=utf-8"},  // CR before LF is not part of the line
                 {".last", "application/x-last"},          // last line without a line feed
             });
}

TEST(GlobFile, OpenedGlobFileStopsMimeTypesFallback) {
  TypeTable table;
  table.InstallBuiltins();
  std::string globs = Fixture("globs2");
  std::string a = Fixture("mime.types-a");
  const char* globFiles[] = {globs.c_str()};
  const char* mimeFiles[] = {a.c_str()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, globFiles, mimeFiles);
  ASSERT_EQ(out.size(), 1u);
  // mime.types-a does define ".aaa", as the transient-failure cases below show, so an empty result
  // proves that the file was not read.
  EXPECT_EQ(table.Find(".aaa"), "");
  EXPECT_EQ(table.Find(".js"), "text/javascript; charset=utf-8");
}

TEST(GlobFile, OnlyTheFirstGlobFileThatOpensIsRead) {
  // The table starts without built-in entries, so whatever is found came from the temporary files.
  TypeTable table;
  TempFile first("50:application/x-one:*.one\n");
  TempFile second("50:application/x-two:*.two\n");
  const char* globFiles[] = {kMissing, first.path(), second.path()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, globFiles, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(table.Find(".one"), "application/x-one");
  EXPECT_EQ(table.Find(".two"), "");
}

TEST(GlobFile, UnreadableGlobFileCountsAsOpened) {
  // A directory opens read-only and then fails to read.
  TypeTable table;
  table.InstallBuiltins();
  // The directory opens, so it settles the choice of glob file although no line can be read from
  // it. The mime.types file is then not consulted, and the built-in entries remain.
  std::string dir = Fixture("");
  std::string a = Fixture("mime.types-a");
  const char* globFiles[] = {dir.c_str()};
  const char* mimeFiles[] = {a.c_str()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, globFiles, mimeFiles);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].error.ok());
  EXPECT_EQ(table.Find(".aaa"), "");
  EXPECT_EQ(table.Find(".png"), "image/png");
}

TEST(MimeTypesFile, ParsesLinesAndLaterFilesWin) {
  TypeTable table;
  table.InstallBuiltins();
  std::string a = Fixture("mime.types-a");
  std::string b = Fixture("mime.types-b");
  const char* globFiles[] = {kMissing, kMissing};
  // The missing path in the middle is passed over: three paths give two outcomes, and the second
  // belongs to mime.types-b.
  const char* mimeFiles[] = {a.c_str(), kMissing, b.c_str()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, globFiles, mimeFiles);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, a);
  EXPECT_EQ(out[1].path, b);
  EXPECT_TRUE(out[0].error.ok());
  EXPECT_TRUE(out[1].error.ok());

  ExpectLookups(table, {
                           {".aaa", "application/x-b"},  // later file wins
                           {".bbb", "application/x-a"},
                           {".ccc", ""},  // after "#"
                           {".txa", "text/x-plain-a; charset=utf-8"},
                           {".png", "image/png"},
                           {".css", "text/css; charset=utf-8"},
                           {".js", "application/javascript"},  // replaces the built-in entry
                           {".JS", "application/javascript"},
                           {".htm", "text/x-web; charset=utf-8"},
                           {".html", "text/html; charset=utf-8"},
                           {".onlyonefield", ""},
                           {".cmt", ""},
                           {".badx", ""},  // not a media type
                           {".tac", "text/x-ascii;charset=us-ascii"},
                           {".ind", "application/x-indented"},
                           {".UPX", "application/x-upper"},
                           {".upx", "application/x-upper"},
                       });
}

TEST(MimeTypesFile, OverLongLineStopsThatFileOnly) {
  TypeTable table;
  // One byte over the limit. The error is not a transient one, so the next file is still read, but
  // the rest of this file is lost: ".before" is set and ".after" is not.
  std::string longLine(LineReader::kMaxLine + 1, 'x');
  TempFile bad("application/x-before before\n" + longLine + "\napplication/x-after after\n");
  TempFile next("application/x-next next\n");
  const char* mimeFiles[] = {bad.path(), next.path()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, {}, mimeFiles);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].error.ok());
  EXPECT_TRUE(out[1].error.ok());
  ExpectLookups(table, {
                           {".before", "application/x-before"},
                           {".after", ""},
                           {".next", "application/x-next"},
                       });
}

TEST(MimeTypesFile, UnreadableFileIsPassedOver) {
  TypeTable table;
  table.InstallBuiltins();
  std::string dir = Fixture("");
  std::string b = Fixture("mime.types-b");
  // The same directory as in the glob test, with the opposite effect: among mime.types files a
  // read failure leaves an outcome with an error and the next file is still read.
  const char* mimeFiles[] = {dir.c_str(), b.c_str()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, {}, mimeFiles);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out[0].error.ok());
  EXPECT_TRUE(out[1].error.ok());
  EXPECT_EQ(table.Find(".aaa"), "application/x-b");
  EXPECT_EQ(table.Find(".png"), "image/png");
}

TEST(MimeTypesFile, LineOfExactlyTheLimitIsRead) {
  TypeTable table;
  std::string line = "application/x-long long ";
  // Fills the line up to exactly the limit. The text ends in a space, so the run of "y" becomes
  // one more extension and "long" stays a field of its own.
  line.append(LineReader::kMaxLine - line.size(), 'y');
  ASSERT_EQ(line.size(), LineReader::kMaxLine);
  // The line feed is added after the size check and so does not count towards the limit.
  TempFile file(line + "\napplication/x-after after");
  const char* mimeFiles[] = {file.path()};
  std::vector<FileOutcome> out = CompleteFromFiles(table, {}, mimeFiles);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].error.ok()) << out[0].error.Text();
  EXPECT_EQ(table.Find(".long"), "application/x-long");
  EXPECT_EQ(table.Find(".after"), "application/x-after");
}

TEST(MimeTypesFile, NoFileOpensLeavesTheTable) {
  TypeTable table;
  table.InstallBuiltins();
  const char* files[] = {kMissing};
  EXPECT_TRUE(CompleteFromFiles(table, files, files).empty());
  // 16 is the number of entries InstallBuiltins leaves in a new table.
  // BuildTableGivesUpAfterItsAttempts expects the same number, so a new built-in entry means
  // changing both.
  EXPECT_EQ(table.size(), 16u);
}

// An opener that fails with `failErrno` for the first `failures` opens of
// files whose path ends in `failSuffix`, and opens everything else as usual.
struct FlakyOpener {
  // Open is a static function without an object to read from, so its settings are static too and
  // carry over from one test to the next.
  static inline std::string failSuffix;
  static inline int failErrno = 0;
  static inline int failures = 0;
  static inline int opens = 0;

  // Sets all four members, so neither unused failures nor the open count of an earlier test
  // remain.
  static void Arm(std::string suffix, int err, int count) {
    failSuffix = std::move(suffix);
    failErrno = err;
    failures = count;
    opens = 0;
  }
  // Fails the way open does, with -1 and errno set. Each call is counted, failing or not, but only
  // a matching path uses up one of the failures.
  static int Open(const char* path) {
    ++opens;
    if (failures > 0 && std::string_view(path).ends_with(failSuffix)) {
      --failures;
      errno = failErrno;
      return -1;
    }
    return OpenReadOnly(path);
  }
};

TEST(TransientFailure, EndsTheCompletionAndIsNotTakenForAMissingFile) {
  std::string globs = Fixture("globs2");
  std::string a = Fixture("mime.types-a");
  std::string b = Fixture("mime.types-b");
  // outcomes counts the files opened plus a transient failure, so a missing mime.types-b gives 1
  // and a transient one 2. The value of ".aaa" tells how far the run got: empty when no mime.types
  // file was read, "application/x-a" after the first, "application/x-b" after both.
  struct Case {
    const char* label;
    std::string failing;  // suffix of the path whose open fails once
    int err;
    bool useGlobs;
    size_t outcomes;
    bool transient;
    const char* aaa;  // what ".aaa" then is
  };
  const Case cases[] = {
      // A glob file that might exist is not passed over for the mime.types files.
      {"glob EMFILE", "globs2", EMFILE, true, 1, true, ""},
      {"glob ENFILE", "globs2", ENFILE, true, 1, true, ""},
      {"glob ENOMEM", "globs2", ENOMEM, true, 1, true, ""},
      {"glob EINTR", "globs2", EINTR, true, 1, true, ""},
      // Missing or forbidden files are passed over as before.
      {"glob ENOENT", "globs2", ENOENT, true, 2, false, "application/x-b"},
      {"glob EACCES", "globs2", EACCES, true, 2, false, "application/x-b"},
      // A later mime.types file not read leaves the earlier file's entries
      // but says the table is short.
      {"mime.types-b EMFILE", "mime.types-b", EMFILE, false, 2, true, "application/x-a"},
      {"mime.types-b ENOENT", "mime.types-b", ENOENT, false, 1, false, "application/x-a"},
  };
  for (const Case& c : cases) {
    TypeTable table;
    // One failure is enough, since a single completion opens each path once.
    FlakyOpener::Arm(c.failing, c.err, 1);
    std::vector<const char*> globFiles;
    // Without a glob file the completion goes straight to the mime.types files.
    if (c.useGlobs) globFiles.push_back(globs.c_str());
    const char* mimeFiles[] = {a.c_str(), b.c_str()};
    std::vector<FileOutcome> out =
        CompleteFromFiles(table, globFiles, mimeFiles, FlakyOpener::Open);
    EXPECT_EQ(out.size(), c.outcomes) << c.label;
    EXPECT_EQ(EndsInTransientFailure(out), c.transient) << c.label;
    EXPECT_EQ(table.Find(".aaa"), c.aaa) << c.label;
    if (c.transient) {
      EXPECT_TRUE(out.back().path.ends_with(c.failing)) << c.label;
      // rfind with position 0 can match only at the start, so this tests for a prefix: the message
      // must name the path that failed.
      EXPECT_EQ(out.back().error.Text().rfind("open " + out.back().path + ": ", 0), 0u)
          << out.back().error.Text();
    }
  }
}

TEST(TransientFailure, BuildTableRetriesUntilTheFilesCanBeRead) {
  std::string globs = Fixture("globs2");
  const char* globFiles[] = {globs.c_str()};
  // Two failures make the third attempt the successful one, after real pauses of 10 + 20 = 30 ms.
  FlakyOpener::Arm("globs2", EMFILE, 2);
  BuiltTable built = BuildTable(globFiles, {}, FlakyOpener::Open);
  EXPECT_TRUE(built.error.ok()) << built.error.Text();
  EXPECT_EQ(built.attempts, 3);
  // The glob file's entries are there, and the failed attempts left nothing behind.
  EXPECT_EQ(built.table->Find(".readme"), "text/x-readme; charset=utf-8");
  EXPECT_EQ(built.table->Find(".png"), "image/png");
}

TEST(TransientFailure, BuildTableGivesUpAfterItsAttempts) {
  std::string globs = Fixture("globs2");
  const char* globFiles[] = {globs.c_str()};
  // 1000 is far more than the attempts can use up, so every open fails. The test really waits
  // through the pauses, about 1.3 s.
  FlakyOpener::Arm("globs2", ENFILE, 1000);
  BuiltTable built = BuildTable(globFiles, {}, FlakyOpener::Open);
  EXPECT_EQ(built.attempts, kBuildAttempts);
  // Each attempt stops at its first failed open, so opens and attempts are equal.
  EXPECT_EQ(FlakyOpener::opens, kBuildAttempts);
  EXPECT_TRUE(IsTransient(built.error));
  // The table of the last attempt is returned even so, holding just the built-in entries.
  EXPECT_EQ(built.table->size(), 16u);
}

TEST(TransientFailure, RealDescriptorExhaustionIsTransient) {
  TypeTable table;
  std::string globs = Fixture("globs2");
  const char* globFiles[] = {globs.c_str()};
  // Declared outside the block so that the outcomes can be checked after the guard is gone.
  std::vector<FileOutcome> out;
  {
    porch::testing::NoFreeDescriptors exhausted;
    ASSERT_TRUE(exhausted.full());
    out = CompleteFromFiles(table, globFiles, {});
  }
  EXPECT_TRUE(EndsInTransientFailure(out));
  EXPECT_EQ(table.Find(".readme"), "");
}

}  // namespace
}  // namespace porch::mime
