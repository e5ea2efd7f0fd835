/*
 * Runs LineReader over real temporary files and checks the lines it returns and the error left at
 * the end. ReadAll writes the content, reads until Next returns false and passes the last error
 * back, so a test can tell end of file from a failure.
 */
#include "lib/mime/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace porch::mime {
namespace {

std::vector<std::string> ReadAll(const std::string& content, Error* error) {
  std::string path = testing::TempDir() + "porch_lines_XXXXXX";
  int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes the content
  // before the reader opens the path.
  std::ofstream(path, std::ios::binary) << content;
  LineReader reader;
  EXPECT_TRUE(reader.Open(path.c_str()).ok());
  // Owned strings, because each view is valid only until the next call to Next.
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.Next(&line, error)) lines.emplace_back(line);
  std::remove(path.c_str());
  return lines;
}

TEST(LineReader, SplitsLines) {
  struct Case {
    std::string content;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"\n\nx\n", {"", "", "x"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_EQ(ReadAll(c.content, &error), c.want) << c.content;
    EXPECT_TRUE(error.ok());
  }
}

TEST(LineReader, LinesAcrossManyBufferFills) {
  std::string content;
  std::vector<std::string> want;
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 400, for example 11 * 37 % 401 = 6, about 600 KB in total against a
    // buffer of 64 KB plus one byte.
    want.push_back(std::string(static_cast<size_t>(i * 37 % 401), static_cast<char>('a' + i % 26)));
    content += want.back() + "\n";
  }
  Error error;
  EXPECT_EQ(ReadAll(content, &error), want);
  EXPECT_TRUE(error.ok());
}

TEST(LineReader, OverLongLineFails) {
  Error error;
  std::string content = "first\n" + std::string(LineReader::kMaxLine + 1, 'z') + "\nlast\n";
  EXPECT_EQ(ReadAll(content, &error), std::vector<std::string>{"first"});
  EXPECT_FALSE(error.ok());
}

TEST(LineReader, OverLongLastLineWithoutLineFeedFails) {
  Error error;
  // These bytes fill the buffer exactly, so the length check ends the loop before a read can
  // report end of file.
  EXPECT_TRUE(ReadAll(std::string(LineReader::kMaxLine + 1, 'z'), &error).empty());
  EXPECT_FALSE(error.ok());
}

TEST(LineReader, MissingFileDoesNotOpen) {
  LineReader reader;
  Error opened = reader.Open("/nonexistent/porch/file");
  EXPECT_EQ(opened.Text(), "open /nonexistent/porch/file: No such file or directory");
  ASSERT_NE(opened.As<SystemFailure>(), nullptr);
  EXPECT_EQ(opened.As<SystemFailure>()->err(), ENOENT);
  EXPECT_FALSE(IsTransient(opened));
  std::string_view line;
  Error error;
  EXPECT_FALSE(reader.Next(&line, &error));
}

}  // namespace
}  // namespace porch::mime
