#include "lib/mime/type_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace porch::mime {
namespace {

std::string Fixture(std::string_view name) {
  std::string dir = __FILE__;
  dir.resize(dir.rfind('/') + 1);
  return dir + "testdata/" + std::string(name);
}

// A file written for one test and removed after it.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    path_ = testing::TempDir() + "porch_mime_XXXXXX";
    int fd = ::mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

constexpr const char* kMissing = "/nonexistent/porch/mime.types";

struct LookupCase {
  const char* ext;
  const char* want;
};

void ExpectLookups(const TypeTable& table, std::initializer_list<LookupCase> cases) {
  for (const LookupCase& c : cases) EXPECT_EQ(table.Find(c.ext), c.want) << c.ext;
}

TEST(GlobFile, ParsesLinesWithPrecedence) {
  TypeTable table;
  table.InstallBuiltins();
  std::string globs = Fixture("globs2");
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
  EXPECT_EQ(table.Find(".aaa"), "");
  EXPECT_EQ(table.Find(".js"), "text/javascript; charset=utf-8");
}

TEST(GlobFile, OnlyTheFirstGlobFileThatOpensIsRead) {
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
  line.append(LineReader::kMaxLine - line.size(), 'y');
  ASSERT_EQ(line.size(), LineReader::kMaxLine);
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
  EXPECT_EQ(table.size(), 16u);
}

}  // namespace
}  // namespace porch::mime
