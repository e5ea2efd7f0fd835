#include "lib/base/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace porch {
namespace {

TEST(WriteConsoleTest, WritesEverythingAndReportsErrors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(WriteConsole(fds[1], "one line\n"), 0);
  char buf[32];
  ASSERT_EQ(read(fds[0], buf, sizeof buf), 9);
  EXPECT_EQ(std::string(buf, 9), "one line\n");
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(WriteConsole(fds[1], "x"), EBADF);
}

// A pipe whose reader drains it in small reads takes a long text in pieces;
// texts of other threads must still never land between those pieces.
TEST(WriteConsoleTest, ConcurrentTextsNeverInterleaveThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const size_t kSizes[] = {80, 3000, 5000, 70000, 200000};
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20;

  std::string received;
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string text(kSizes[(t + i) % std::size(kSizes)], static_cast<char>('a' + t));
        text.back() = '\n';
        EXPECT_EQ(WriteConsole(fds[1], text), 0);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  close(fds[1]);
  reader.join();
  close(fds[0]);

  // Every line is one thread's text, whole.
  int lines = 0;
  size_t start = 0;
  while (start < received.size()) {
    size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string_view line(received.data() + start, end - start + 1);
    ASSERT_EQ(line.find_first_not_of(line[0]), line.size() - 1) << "line " << lines;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kPerThread);
}

}  // namespace
}  // namespace porch
