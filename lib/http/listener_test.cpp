// Listening sockets: what Listen refuses, the addresses it reports, and a
// dual-stack listener's IPv4 peers as the handler sees them.

#include "lib/http/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fd.h"
#include "lib/http/server.h"

namespace porch::http {
namespace {

TEST(ListenerTest, Errors) {
  Listener l;
  EXPECT_EQ(Listener::Listen("udp", ":0", &l).Text(), "invalid listener network");
  EXPECT_EQ(Listener::Listen("tcp", "nocolon", &l).Text(),
            "listen tcp nocolon: address nocolon: missing port in address");
  // 99999 is above 65535, the largest TCP port.
  EXPECT_EQ(Listener::Listen("tcp", ":99999", &l).Text(),
            "listen tcp :99999: address :99999: invalid port");

  // Stays open through the second Listen, so its port is still taken. Address reuse does not help
  // there, since the port has a socket actively listening on it.
  Listener first;
  ASSERT_TRUE(Listener::Listen("tcp4", "127.0.0.1:0", &first).ok());
  // Keeps the colon, so the text can be appended directly to a host.
  std::string port = first.localAddress().substr(first.localAddress().rfind(':'));
  EXPECT_EQ(Listener::Listen("tcp4", "127.0.0.1" + port, &l).Text(),
            "listen tcp4 127.0.0.1" + port + ": bind: address already in use");
}

TEST(ListenerTest, Wildcard) {
  Listener l;
  ASSERT_TRUE(Listener::Listen("tcp", ":0", &l).ok());
  const std::string& a = l.localAddress();
  // Dual stack where the host has IPv6, else IPv4 only.
  EXPECT_TRUE(a.rfind("[::]:", 0) == 0 || a.rfind("0.0.0.0:", 0) == 0) << a;
  // Port 0 lets the system pick a free port; the reported address must carry the port actually
  // bound, not the one asked for.
  EXPECT_NE(a.substr(a.rfind(':')), ":0");
  EXPECT_EQ(l.network(), "tcp");

  Listener four;
  ASSERT_TRUE(Listener::Listen("tcp4", ":0", &four).ok());
  EXPECT_EQ(four.localAddress().rfind("0.0.0.0:", 0), 0u) << four.localAddress();
}

// Answers with the method and target, and notes the peer of each request.
class PeerHandler final : public Handler {
 public:
  // Runs on a server thread while the test reads peers from its own, hence the mutex. The peer is
  // stored as a string of its own, so it can be read after the request is gone.
  void ServeHttp(Request& request, Response& response) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      peers.emplace_back(request.peer);
    }
    std::string body(request.method);
    body += ' ';
    body += request.target;
    (void)response.Write(body);
  }

  std::mutex mu;
  std::vector<std::string> peers;
};

// Connects to 127.0.0.1 at the port of `address`, sends one closing
// request for `target`, and returns the body of the answer; *local is the
// client's own address.
std::string FetchOverIPv4(const std::string& address, const std::string& target,
                          std::string* local) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return "";
  // The system picks the client's port during connect, so it can be read back only now. The call
  // overwrites the server address in the same struct.
  socklen_t length = sizeof in;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&in), &length);
  *local = "127.0.0.1:" + std::to_string(ntohs(in.sin_port));
  // A server that never answers makes recv fail after 10 seconds, which ends the read loop instead
  // of hanging the test.
  timeval tv = {10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Asking the server to close lets the loop below read to the end of the stream without
  // interpreting the length of the answer.
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "";
  }
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd.get(), buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  // The body starts 4 bytes on, past the blank line, and is returned as received with no chunked
  // framing undone.
  size_t body = got.find("\r\n\r\n");
  return body == std::string::npos ? "" : got.substr(body + 4);
}

TEST(ListenerTest, DualStackServesIPv4AsDotted) {
  Listener l;
  ASSERT_TRUE(Listener::Listen("tcp", ":0", &l).ok());
  if (l.localAddress().rfind("[::]:", 0) != 0) GTEST_SKIP() << "no IPv6 here";
  PeerHandler handler;
  ServerConfig config;
  config.handler = &handler;
  config.workers = 1;
  Error result;
  // RunServer blocks while serving, so it gets its own thread. It uses the listener, config and
  // handler by reference, and they must outlive the join.
  std::thread t([&] { result = RunServer(l, config); });
  {
    std::string local;
    // No wait for the server thread is needed: the socket is already listening, so an early
    // connection queues until it is accepted.
    EXPECT_EQ(FetchOverIPv4(l.localAddress(), "/x", &local), "GET /x");
    std::lock_guard<std::mutex> lock(handler.mu);
    ASSERT_EQ(handler.peers.size(), 1u);
    // The IPv6 socket sees this client as an IPv4-mapped address; the handler must get the plain
    // dotted form, equal to the client's own view.
    EXPECT_EQ(handler.peers[0], local);
  }
  // Shutting down the listening socket is what makes RunServer return, so it has to come before
  // the join. The descriptor itself stays open and owned by the listener.
  shutdown(l.fd(), SHUT_RDWR);
  t.join();
}

}  // namespace
}  // namespace porch::http
