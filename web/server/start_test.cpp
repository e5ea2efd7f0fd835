#include "web/server/start.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "lib/base/fd.h"
#include "web/dispatch/app.h"
#include "web/server/console.h"

namespace porch::web {
namespace {

std::string ReadAll(int fd) {
  std::string all;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return all;
}

UniqueFd TempFile() {
  char name[] = "/tmp/porch-start-test-XXXXXX";
  UniqueFd fd(mkstemp(name));
  if (fd.valid()) unlink(name);
  return fd;
}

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

// Runs Start in a child process (it serves for ever), reads what it printed
// up to the listening message, checks the port answers, then ends the child.
TEST(StartTest, PrintsBannerThenListeningMessage) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    readEnd.Reset();
    App app;
    app.logger().SetOutput(writeEnd.get());
    Error err = Start(app, "127.0.0.1:0");
    std::string text = "start returned: " + err.Text() + "\n";
    WriteConsole(writeEnd.get(), text);
    _exit(3);
  }
  writeEnd.Reset();

  const std::string banner = PlainBanner();
  std::string got;
  char buf[4096];
  while (got.size() <= banner.size() || got.back() != '\n') {
    ssize_t n = read(readEnd.get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ASSERT_GT(got.size(), banner.size()) << got;
  EXPECT_EQ(got.substr(0, banner.size()), banner);
  const std::string message = got.substr(banner.size());
  std::smatch m;
  static const std::regex kMessage("^\xE2\x87\xA8 http server started on 127\\.0\\.0\\.1:(\\d+)\n$");
  EXPECT_TRUE(std::regex_match(message, m, kMessage)) << message;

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

}  // namespace
}  // namespace porch::web
