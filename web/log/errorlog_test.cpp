/*
 * Writes through ServerErrorLog into temporary files and reads the bytes back. One test checks how
 * a single line is put together, the other that lines from several threads stay in one piece.
 */
#include "web/log/errorlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/base/fd.h"
#include "lib/base/test_fd.h"

namespace porch::web {
namespace {

using porch::testing::ReadAll;
using porch::testing::TempFile;

// A line feed is added only when the message does not end with one, so "two\n\n" keeps both of its
// own and gains no third, while an empty message still gives a complete line.
TEST(ServerErrorLogTest, PrefixMessageAndOneLineFeed) {
  struct Case {
    const char* message;
    const char* want;
  };
  const Case cases[] = {
      {"http: Accept error: too many open files; retrying in 5ms",
       "porch: http: Accept error: too many open files; retrying in 5ms\n"},
      {"ends with a line feed\n", "porch: ends with a line feed\n"},
      {"two\n\n", "porch: two\n\n"},
      {"", "porch: \n"},
      {"http: panic serving 127.0.0.1:5555: boom\ntrace line\n",
       "porch: http: panic serving 127.0.0.1:5555: boom\ntrace line\n"},
  };
  for (const Case& c : cases) {
    // Each case gets its own file, so what is read back is that case's output alone.
    UniqueFd fd = TempFile();
    ASSERT_TRUE(fd.valid());
    ServerErrorLog log("porch: ", fd.get());
    log.Print(c.message);
    EXPECT_EQ(ReadAll(fd.get()), c.want);
  }
}

TEST(ServerErrorLogTest, ConcurrentLinesStayWhole) {
  UniqueFd fd = TempFile();
  ASSERT_TRUE(fd.valid());
  ServerErrorLog log("porch: ", fd.get());
  const std::string message = "http: Accept error: " + std::string(500, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) log.Print(message);
    });
  }
  // All writers must be finished before the file is read, or its size would be unsettled.
  for (std::thread& th : threads) th.join();
  const std::string all = ReadAll(fd.get());
  const std::string line = "porch: " + message + "\n";
  // Each line is 7 + 520 + 1 = 528 bytes, and 1800 of them make 950400. With the total exact and
  // every 528-byte slice equal to the line, none can be lost or interleaved.
  ASSERT_EQ(all.size(), line.size() * 6 * 300);
  for (size_t at = 0; at < all.size(); at += line.size()) {
    ASSERT_EQ(all.compare(at, line.size(), line), 0) << "at " << at;
  }
}

}  // namespace
}  // namespace porch::web
