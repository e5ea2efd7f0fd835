// The connection options, set on a socket and copied from a listening
// socket into the connections it accepts (which the server relies on).

#include "lib/http/connection_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace porch::http {
namespace {

// A connected pair over loopback: the accepted side and the client side.
struct Pair {
  int listener = -1, client = -1, accepted = -1;
  ~Pair() {
    for (int fd : {listener, client, accepted}) {
      if (fd >= 0) close(fd);
    }
  }
};

void Connect(Pair* p, bool optionsOnListener) {
  p->listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(p->listener, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(p->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (optionsOnListener) {
    ASSERT_TRUE(SetConnectionOptions(p->listener));
  }
  ASSERT_EQ(listen(p->listener, 4), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(getsockname(p->listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  p->client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(p->client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  p->accepted = accept(p->listener, nullptr, nullptr);
  ASSERT_GE(p->accepted, 0);
}

TEST(ConnectionOptions, SetOnAConnection) {
  Pair p;
  Connect(&p, false);
  EXPECT_FALSE(HasConnectionOptions(p.accepted));
  EXPECT_TRUE(SetConnectionOptions(p.accepted));
  EXPECT_TRUE(HasConnectionOptions(p.accepted));
}

// The values themselves, read back apart from the server's own table.
TEST(ConnectionOptions, Values) {
  Pair p;
  Connect(&p, false);
  ASSERT_TRUE(SetConnectionOptions(p.accepted));
  struct Case {
    const char* name;
    int level, option, value;  // value -1: any non-zero
  };
  const Case cases[] = {
      {"no-delay", IPPROTO_TCP, TCP_NODELAY, -1},
      {"keep-alive", SOL_SOCKET, SO_KEEPALIVE, -1},
      {"probe interval", IPPROTO_TCP, TCP_KEEPINTVL, 15},
      {"probes", IPPROTO_TCP, TCP_KEEPCNT, 9},
      {"silence before the first probe", IPPROTO_TCP, TCP_KEEPIDLE, 180},
  };
  for (const Case& c : cases) {
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(p.accepted, c.level, c.option, &value, &length), 0) << c.name;
    if (c.value < 0) {
      EXPECT_NE(value, 0) << c.name;
    } else {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
}

TEST(ConnectionOptions, CopiedFromTheListener) {
  Pair p;
  Connect(&p, true);
  EXPECT_TRUE(HasConnectionOptions(p.accepted));
}

TEST(ConnectionOptions, NotASocket) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_FALSE(SetConnectionOptions(fds[0]));
  EXPECT_FALSE(HasConnectionOptions(fds[0]));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace porch::http
