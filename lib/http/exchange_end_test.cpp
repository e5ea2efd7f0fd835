// What a handler that waits for the end of its exchange is told, through a
// running server: once per exchange, before the next request's handler
// runs, with the request still intact, and with what went out when the peer
// goes away.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/test_fd.h"
#include "lib/http/server.h"

namespace porch::http {
namespace {

// Serves /N as the first N bytes of a sparse file, waiting for the body to
// go out, and records "handler <target>" and "sent <target> <bytes>" in order.
class WaitingHandler final : public Handler {
 public:
  explicit WaitingHandler(int file) : file_(file) {}

  void ServeHttp(Request& request, Response& response) override {
    Record("handler " + std::string(request.target));
    // Goes away once told.
    auto* waiter = new Waiter(this);
    waiter->request = &request;
    std::string length(request.path.substr(1));
    response.header().Set("Content-Length", length);
    response.AdoptFile(UniqueFd(::dup(file_)));
    (void)response.WriteFileRange(0, std::stoll(length));
    EXPECT_FALSE(response.WhenEnded(*waiter));
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Waits (bounded) for `n` events.
  std::vector<std::string> WaitFor(size_t n) {
    for (int i = 0; i < 500 && Events().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Events();
  }

 private:
  struct Waiter final : ExchangeListener {
    explicit Waiter(WaitingHandler* handler) : handler(handler) {}
    void ExchangeEnded(const ExchangeEnd& end) override {
      handler->Record("sent " + std::string(request->target) + " " + std::to_string(end.bodyBytes));
      delete this;
    }
    WaitingHandler* handler;
    const Request* request = nullptr;
  };

  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(event));
  }

  int file_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

constexpr int64_t kFileSize = 32 << 20;

class ExchangeEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::ftruncate(file_.get(), kFileSize), 0);
    Error err = Listener::Listen("tcp", "127.0.0.1:0", &listener_);
    ASSERT_TRUE(err.ok()) << err.Text();
    config_.handler = &handler_;
    config_.workers = 1;
    thread_ = std::thread([this] { (void)RunServer(listener_, config_); });
  }
  void TearDown() override {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }

  // A client with a small receive buffer, so that a large body stays on its
  // way until the test reads it.
  UniqueFd Connect() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int small = 16 * 1024;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval tv = {10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string address = listener_.localAddress();
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    return fd;
  }

  // Reads until `n` bytes have come or the server closes.
  static std::string Read(int fd, size_t n) {
    std::string got;
    char buf[65536];
    while (got.size() < n) {
      ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }

  // Reads one response with a Content-Length; returns its body's size, or
  // -1 when it does not come whole.
  static int64_t ReadResponse(int fd) {
    std::string head;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      std::string byte = Read(fd, 1);
      if (byte.empty()) return -1;
      head += byte;
    }
    size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return -1;
    size_t length = std::stoul(head.substr(at + 16));
    return Read(fd, length).size() == length ? static_cast<int64_t>(length) : -1;
  }

  UniqueFd file_ = porch::testing::TempFile();
  WaitingHandler handler_{file_.get()};
  Listener listener_;
  ServerConfig config_;
  std::thread thread_;
};

TEST_F(ExchangeEndTest, ToldOnceTheBodyIsOutBeforeTheNextHandler) {
  UniqueFd client = Connect();
  std::string requests =
      "GET /3000000 HTTP/1.1\r\nHost: x\r\n\r\nGET /10 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client.get(), requests.data(), requests.size(), 0),
            static_cast<ssize_t>(requests.size()));
  EXPECT_EQ(ReadResponse(client.get()), 3000000);
  EXPECT_EQ(ReadResponse(client.get()), 10);
  EXPECT_EQ(handler_.WaitFor(4),
            (std::vector<std::string>{"handler /3000000", "sent /3000000 3000000", "handler /10",
                                      "sent /10 10"}));
}

TEST_F(ExchangeEndTest, PeerGoneHalfWayIsToldWhatWentOut) {
  UniqueFd client = Connect();
  std::string request = "GET /" + std::to_string(kFileSize) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(client.get(), request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));
  std::string got = Read(client.get(), 1 << 20);
  ASSERT_EQ(got.size(), size_t{1} << 20);
  linger reset = {1, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  client.Reset();
  std::vector<std::string> events = handler_.WaitFor(2);
  ASSERT_EQ(events.size(), 2u);
  std::string prefix = "sent /" + std::to_string(kFileSize) + " ";
  ASSERT_EQ(events[1].substr(0, prefix.size()), prefix);
  int64_t sent = std::stoll(events[1].substr(prefix.size()));
  EXPECT_GT(sent, (1 << 20) - 200);  // what the client read, less the head
  EXPECT_LT(sent, kFileSize);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(handler_.Events().size(), 2u);  // told once
}

}  // namespace
}  // namespace porch::http
