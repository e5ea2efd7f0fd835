#include "web/server/start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "lib/base/console.h"
#include "lib/base/fd.h"
#include "lib/base/test_fd.h"
#include "web/dispatch/app.h"
#include "web/log/banner.h"

namespace porch::web {
namespace {

using porch::testing::OpenPty;
using porch::testing::ReadAll;
using porch::testing::TempFile;

// Listens on 0.0.0.0 at a port the system picks; returns the port, 0 on failure.
int OccupyPort(UniqueFd* sock) {
  sock->Reset(socket(AF_INET, SOCK_STREAM, 0));
  if (!sock->valid()) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(sock->get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  if (listen(sock->get(), 1) != 0) return 0;
  socklen_t len = sizeof a;
  if (getsockname(sock->get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string PlainBanner() {
  Colourer off(-1);
  std::string banner;
  AppendBanner(banner, off);
  return banner;
}

TEST(StartTest, PortInUseReturnsTheListenFailureAfterTheBanner) {
  UniqueFd taken;
  const int port = OccupyPort(&taken);
  ASSERT_NE(port, 0);
  UniqueFd out = TempFile();
  ASSERT_TRUE(out.valid());

  App app;
  app.logger().SetOutput(out.get());
  const std::string address = ":" + std::to_string(port);
  Error err = Start(app, address);
  EXPECT_EQ(err.Text(), "listen tcp " + address + ": bind: address already in use");
  // The banner, without escape bytes (the output is a file), and no
  // listening message.
  EXPECT_EQ(ReadAll(out.get()), PlainBanner());
  EXPECT_EQ(app.colourer().output(), out.get());
  EXPECT_FALSE(app.colourer().enabled());
}

TEST(StartTest, HiddenBannerAndBadNetwork) {
  UniqueFd out = TempFile();
  ASSERT_TRUE(out.valid());
  App app;
  app.logger().SetOutput(out.get());
  app.hideBanner = true;
  app.listenerNetwork = "udp";
  Error err = Start(app, ":0");
  EXPECT_EQ(err.Text(), "invalid listener network");
  EXPECT_EQ(ReadAll(out.get()), "");
}

// Where a child's Start writes: a pipe, or a pseudo-terminal in raw mode
// (so line feeds arrive unchanged).
struct Output {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  bool Open(bool terminal) {
    if (!terminal) {
      int fds[2];
      if (pipe(fds) != 0) return false;
      readEnd.Reset(fds[0]);
      writeEnd.Reset(fds[1]);
      return true;
    }
    termios raw;
    if (!OpenPty(&readEnd, &writeEnd) || tcgetattr(writeEnd.get(), &raw) != 0) return false;
    cfmakeraw(&raw);
    return tcsetattr(writeEnd.get(), TCSANOW, &raw) == 0;
  }
};

// Runs Start in a child process (it serves for ever), reads what it printed
// up to the listening message, checks the port answers, then ends the child.
TEST(StartTest, PrintsBannerThenListeningMessage) {
  struct Case {
    bool terminal;
    const char* listen;
    const char* host;  // a pattern for the host part of the bound address
    const char* addressBefore;
    const char* addressAfter;
  };
  const Case cases[] = {
      {false, "127.0.0.1:0", "127\\.0\\.0\\.1", "", ""},
      {true, "127.0.0.1:0", "127\\.0\\.0\\.1", "\x1b\\[32m", "\x1b\\[0m"},
      // Every interface: dual stack where the host has IPv6.
      {false, ":0", "(?:\\[::\\]|0\\.0\\.0\\.0)", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal ? "terminal" : "pipe");
    Output out;
    if (!out.Open(c.terminal)) {
      ASSERT_FALSE(!c.terminal) << "no pipe";
      GTEST_SKIP() << "no pseudo-terminal available";
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      out.readEnd.Reset();
      App app;
      // Colour stays on only if it was on and the new output is a terminal;
      // the test's own standard output may be neither.
      app.colourer().Enable(true);
      app.logger().SetOutput(out.writeEnd.get());
      Error err = Start(app, c.listen);
      WriteConsole(out.writeEnd.get(), "start returned: " + err.Text() + "\n");
      _exit(3);
    }
    out.writeEnd.Reset();

    Colourer colour(-1);
    colour.Enable(c.terminal);
    std::string banner;
    AppendBanner(banner, colour);
    std::string got;
    char buf[4096];
    while (got.size() <= banner.size() || got.back() != '\n') {
      ssize_t n = read(out.readEnd.get(), buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_GT(got.size(), banner.size()) << got;
    EXPECT_EQ(got.substr(0, banner.size()), banner);
    EXPECT_EQ(banner.find('\x1b') != std::string::npos, c.terminal);
    const std::string message = got.substr(banner.size());
    std::smatch m;
    const std::regex want(std::string("^\xE2\x87\xA8 http server started on ") + c.addressBefore +
                          c.host + ":(\\d+)" + c.addressAfter + "\n$");
    EXPECT_TRUE(std::regex_match(message, m, want)) << message;

    if (m.size() == 2) {
      UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1])));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "Start returned early: " << status;
  }
}

// What the program does when the port is taken: the banner, one fatal line
// with the listen failure, exit status 1.
TEST(StartTest, PortInUseEndsInOneFatalLine) {
  UniqueFd taken;
  const int port = OccupyPort(&taken);
  ASSERT_NE(port, 0);
  UniqueFd out = TempFile();
  ASSERT_TRUE(out.valid());
  const std::string address = ":" + std::to_string(port);
  EXPECT_EXIT(
      {
        App app;
        app.logger().SetOutput(out.get());
        Error err = Start(app, address);
        app.logger().Fatal(err.Text());
      },
      ::testing::ExitedWithCode(1), "");
  const std::string got = ReadAll(out.get());
  const std::string banner = PlainBanner();
  ASSERT_GT(got.size(), banner.size()) << got;
  EXPECT_EQ(got.substr(0, banner.size()), banner);
  const std::string line = got.substr(banner.size());
  const std::regex want(
      "^\\{\"time\":\"[^\"]+\",\"level\":\"FATAL\",\"prefix\":\"porch\","
      "\"file\":\"start_test\\.cpp\",\"line\":\"\\d+\","
      "\"message\":\"listen tcp :" +
      std::to_string(port) + ": bind: address already in use\"\\}\n$");
  EXPECT_TRUE(std::regex_match(line, want)) << line;
  EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace porch::web
