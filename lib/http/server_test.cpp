// The server over real sockets: a RunServer loop on a background thread, raw
// client sockets, and byte-for-byte checks of what comes back.

#include "lib/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/test_masking.h"

namespace porch::http {
namespace {

// A handler whose behaviour the request path selects:
//   /len/N            N bytes of 'a'..'z' repeated
//   /status/N         status N, then one write of "body" when ?write
//   /cl/N/W           Content-Length N, W bytes written
//   /panic            throws
//   /file/OFF/LEN     the range of the test file (test file set by the test)
//   /mixed            "<", 100 bytes of the file from 10, ">"
//   anything else     the method and the target as the body
// Write results are dropped (but for /status/?write): the tests check what
// reaches the client, refused writes included.
class TestHandler final : public Handler {
 public:
  void ServeHttp(Request& request, Response& response) override {
    calls.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mu);
      threads.push_back(std::this_thread::get_id());
      peers.emplace_back(request.peer);
      contentLengths.push_back(request.contentLength);
    }
    std::string_view path = request.path;
    long a = 0, b = 0;
    if (Match(path, "/len/", &a, nullptr)) {
      (void)response.Write(Pattern(static_cast<size_t>(a)));
    } else if (Match(path, "/status/", &a, nullptr)) {
      response.WriteHeader(static_cast<int>(a));
      if (request.query == "write") {
        WriteResult w = response.Write("body");
        std::lock_guard<std::mutex> lock(mu);
        lastWriteError = w.error.Text();
      }
    } else if (Match(path, "/cl/", &a, &b)) {
      response.header().Set("Content-Length", std::to_string(a));
      (void)response.Write(std::string(static_cast<size_t>(b), 'c'));
    } else if (path == "/panic") {
      throw std::runtime_error("boom");
    } else if (Match(path, "/file/", &a, &b)) {
      response.AdoptFile(UniqueFd(open(filePath.c_str(), O_RDONLY | O_CLOEXEC)));
      if (request.query == "length") response.header().Set("Content-Length", std::to_string(b));
      (void)response.WriteFileRange(a, b);
    } else if (path == "/mixed") {
      response.AdoptFile(UniqueFd(open(filePath.c_str(), O_RDONLY | O_CLOEXEC)));
      (void)response.Write("<");
      (void)response.WriteFileRange(10, 100);
      (void)response.Write(">");
    } else {
      std::string body(request.method);
      body += ' ';
      body += request.target;
      response.header().Set("Content-Type", "text/plain");
      (void)response.Write(body);
    }
  }

  static std::string Pattern(size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }

  std::atomic<int> calls{0};
  std::mutex mu;
  std::vector<std::thread::id> threads;
  std::vector<std::string> peers;
  std::vector<int64_t> contentLengths;
  std::string lastWriteError;
  std::string filePath;

 private:
  static bool Match(std::string_view path, std::string_view prefix, long* a, long* b) {
    if (path.substr(0, prefix.size()) != prefix) return false;
    std::string rest(path.substr(prefix.size()));
    char* end = nullptr;
    *a = strtol(rest.c_str(), &end, 10);
    if (b != nullptr) {
      if (*end != '/') return false;
      *b = strtol(end + 1, &end, 10);
    }
    return *end == '\0';
  }
};

class Log {
 public:
  void Write(std::string_view message) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  // Waits (bounded) until at least n lines have arrived.
  std::vector<std::string> WaitFor(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      auto lines = Lines();
      if (lines.size() >= n) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Lines();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A blocking client socket that gives up after a few seconds rather than
// hanging the test.
class Client {
 public:
  explicit Client(const std::string& address) {
    size_t colon = address.rfind(':');
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv = {10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  std::string LocalAddress() const {
    sockaddr_in in = {};
    socklen_t len = sizeof in;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
    return "127.0.0.1:" + std::to_string(ntohs(in.sin_port));
  }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything until the server closes (or the give-up time passes).
  std::string ReadAll() {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // True when the server has closed: EOF (or reset) with no more bytes.
  bool AtEof() {
    char c;
    ssize_t n = recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // One response: the head, then a body framed by Content-Length or
  // chunked coding (decoded), or none when `noBody`. Returns "" on failure.
  struct Response {
    std::string head;  // up to and with the empty line
    std::string body;
    bool ok = false;
  };
  Response ReadResponse(bool noBody = false) {
    Response r;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return r;
    }
    r.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    if (noBody) {
      r.ok = true;
      return r;
    }
    size_t length = r.head.find("\r\nContent-Length: ");
    if (length != std::string::npos) {
      size_t n = std::stoul(r.head.substr(length + 18));
      while (buffer_.size() < n) {
        if (!Fill()) return r;
      }
      r.body = buffer_.substr(0, n);
      buffer_.erase(0, n);
      r.ok = true;
      return r;
    }
    if (r.head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos) {
      for (;;) {
        size_t eol;
        while ((eol = buffer_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return r;
        }
        size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
        while (buffer_.size() < eol + 2 + size + 2) {
          if (!Fill()) return r;
        }
        r.body += buffer_.substr(eol + 2, size);
        buffer_.erase(0, eol + 2 + size + 2);
        if (size == 0) break;
      }
      r.ok = true;
      return r;
    }
    // Ends with the connection.
    while (Fill()) {
    }
    r.body = buffer_;
    buffer_.clear();
    r.ok = true;
    return r;
  }

  const std::string& buffered() const { return buffer_; }

 private:
  bool Fill() {
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error err = Listener::Listen("tcp", "127.0.0.1:0", &listener_);
    ASSERT_TRUE(err.ok()) << err.Text();
    config_.handler = &handler_;
    config_.errorLog = [this](std::string_view m) { log_.Write(m); };
    // Two workers unless a fixture asks for its own number.
    if (config_.workers == 0) config_.workers = 2;
    thread_ = std::thread([this] { result_ = RunServer(listener_, config_); });
    // Serving once a request is answered.
    // (Kept open, so that no descriptor is freed later at a random moment.)
    probe_ = std::make_unique<Client>(address());
    probe_->Send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(probe_->ReadResponse().ok);
    handler_.calls = 0;
    std::lock_guard<std::mutex> lock(handler_.mu);
    handler_.threads.clear();
    handler_.peers.clear();
    handler_.contentLengths.clear();
  }

  void TearDown() override {
    // Shutting the listening socket down makes accept fail for good.
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
    EXPECT_EQ(result_.Text(),
              "accept tcp " + listener_.localAddress() + ": accept4: invalid argument");
  }

  std::string address() const { return listener_.localAddress(); }

  // Sends `request` on a new connection and reads until the server closes.
  std::string Exchange(const std::string& request) {
    Client c(address());
    EXPECT_TRUE(c.connected());
    c.Send(request);
    return c.ReadAll();
  }

  TestHandler handler_;
  Log log_;
  std::unique_ptr<Client> probe_;
  Listener listener_;
  ServerConfig config_;
  std::thread thread_;
  Error result_;
};

TEST_F(ServerTest, ListensOnTheAddressGiven) {
  EXPECT_EQ(address().rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(address(), "127.0.0.1:0");
}

struct WireFraming {
  const char* version;
  bool keepAlive;  // 1.0 only: "Connection: keep-alive"
  int bytes;
  const char* expectHead;  // Date masked
  bool expectClosed;       // the server closed after the response
};

const WireFraming kWireFraming[] = {
    {"HTTP/1.1", true, 0, "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false},
    {"HTTP/1.1", true, 2048, "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\n\r\n",
     false},
    {"HTTP/1.1", true, 2049,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nTransfer-Encoding: chunked\r\n\r\n", false},
    {"HTTP/1.0", false, 0,
     "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", true},
    {"HTTP/1.0", false, 2048,
     "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 2048\r\n\r\n", true},
    {"HTTP/1.0", false, 2049, "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\n\r\n", true},
    {"HTTP/1.0", true, 0,
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n",
     false},
    {"HTTP/1.0", true, 2048,
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nDate: <date>\r\nContent-Length: 2048\r\n\r\n",
     false},
    {"HTTP/1.0", true, 2049, "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\n\r\n", true},
};

TEST_F(ServerTest, FramingOnTheWire) {
  for (const WireFraming& c : kWireFraming) {
    SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.bytes) +
                 (c.keepAlive ? " keep-alive" : ""));
    Client client(address());
    std::string request = "GET /len/" + std::to_string(c.bytes) + " " + c.version + "\r\n";
    if (std::string_view(c.version) == "HTTP/1.1") request += "Host: x\r\n";
    if (c.keepAlive && std::string_view(c.version) == "HTTP/1.0") {
      request += "Connection: keep-alive\r\n";
    }
    request += "\r\n";
    ASSERT_TRUE(client.Send(request));
    Client::Response r = client.ReadResponse();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(MaskDates(r.head), c.expectHead);
    EXPECT_EQ(r.body, TestHandler::Pattern(static_cast<size_t>(c.bytes)));
    if (c.expectClosed) {
      EXPECT_TRUE(client.AtEof());
    } else {
      // Still open: a second request is answered.
      ASSERT_TRUE(client.Send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
      Client::Response again = client.ReadResponse();
      ASSERT_TRUE(again.ok);
      EXPECT_EQ(again.body, "GET /again");
    }
  }
}

TEST_F(ServerTest, ChunkedBodyOnTheWire) {
  Client client(address());
  client.Send("GET /len/5000 HTTP/1.1\r\nHost: x\r\n\r\n");
  // Raw: one chunk of the whole body, then the last chunk.
  std::string expect =
      "HTTP/1.1 200 OK\r\nDate: <date>\r\nTransfer-Encoding: chunked\r\n\r\n"
      "1388\r\n" +
      TestHandler::Pattern(5000) + "\r\n0\r\n\r\n";
  std::string got;
  char buf[8192];
  while (got.size() < expect.size()) {
    ssize_t n = recv(client.fd(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(MaskDates(got), expect);
}

TEST_F(ServerTest, HeadSendsNoBody) {
  struct Case {
    const char* target;
    const char* expectHead;
  };
  const Case cases[] = {
      {"/len/0", "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n"},
      {"/len/10", "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 10\r\n\r\n"},
      {"/len/5000", "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n"},
  };
  Client client(address());
  for (const Case& c : cases) {
    client.Send(std::string("HEAD ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Client::Response r = client.ReadResponse(/*noBody=*/true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(MaskDates(r.head), c.expectHead);
  }
  // Nothing of a body came: the next answer starts right away.
  client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  Client::Response r = client.ReadResponse();
  EXPECT_EQ(r.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.head;
  EXPECT_EQ(r.body, "GET /next");
}

TEST_F(ServerTest, StatusesWithoutBody) {
  struct Case {
    const char* target;
    const char* expectHead;
  };
  const Case cases[] = {
      {"/status/204?write", "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n"},
      {"/status/304?write", "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n"},
  };
  Client client(address());
  for (const Case& c : cases) {
    client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Client::Response r = client.ReadResponse(/*noBody=*/true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(MaskDates(r.head), c.expectHead);
    std::lock_guard<std::mutex> lock(handler_.mu);
    EXPECT_EQ(handler_.lastWriteError,
              "http: request method or response status code does not allow body");
  }
  client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().body, "GET /next");
}

TEST_F(ServerTest, PipelinedRequestsAnsweredInOrder) {
  Client client(address());
  std::string requests;
  // More than a connection answers in a row before it lets others run.
  for (int i = 0; i < 200; ++i) {
    requests += "GET /p" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  requests += "GET /len/3000 HTTP/1.1\r\nHost: x\r\n\r\n";  // chunked among them
  requests += "HEAD /h HTTP/1.1\r\nHost: x\r\n\r\n";
  requests += "GET /last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_TRUE(client.Send(requests));
  for (int i = 0; i < 200; ++i) {
    Client::Response r = client.ReadResponse();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "GET /p" + std::to_string(i));
  }
  EXPECT_EQ(client.ReadResponse().body, TestHandler::Pattern(3000));
  Client::Response head = client.ReadResponse(/*noBody=*/true);
  EXPECT_EQ(MaskDates(head.head),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: <date>\r\n"
            "Content-Length: 7\r\n\r\n");
  Client::Response last = client.ReadResponse();
  EXPECT_EQ(MaskDates(last.head),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
            "Date: <date>\r\nContent-Length: 9\r\n\r\n");
  EXPECT_EQ(last.body, "GET /last");
  EXPECT_TRUE(client.AtEof());
}

TEST_F(ServerTest, RequestsSplitAcrossSends) {
  Client client(address());
  std::string request = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
  for (char c : request) {
    ASSERT_TRUE(client.Send(std::string_view(&c, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(client.ReadResponse().body, "GET /slow");
}

// A client may send its requests and then close its side. Every request
// that arrived is answered, also when the requests exactly filled the read
// buffer (8192 bytes), so that only the next read shows the end of input.
TEST_F(ServerTest, RequestsBeforeHalfCloseAreAnswered) {
  struct Case {
    int requests;  // pipelined...
    size_t size;   // ...of exactly this many bytes each
  };
  const Case cases[] = {{1, 100}, {1, 8192}, {16, 512}, {17, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requests) + " x " + std::to_string(c.size));
    std::string all;
    for (int i = 0; i < c.requests; ++i) {
      std::string request = "GET /h" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nX-Pad: ";
      request.append(c.size - request.size() - 4, 'p');
      request += "\r\n\r\n";
      all += request;
    }
    Client client(address());
    // Corked, the requests leave together with the end of input, in one
    // segment: the server sees both at once.
    int one = 1;
    setsockopt(client.fd(), IPPROTO_TCP, TCP_CORK, &one, sizeof one);
    ASSERT_TRUE(client.Send(all));
    shutdown(client.fd(), SHUT_WR);
    for (int i = 0; i < c.requests; ++i) {
      Client::Response r = client.ReadResponse();
      ASSERT_TRUE(r.ok) << i;
      EXPECT_EQ(r.body, "GET /h" + std::to_string(i));
    }
    EXPECT_TRUE(client.AtEof());
  }
}

TEST_F(ServerTest, PeerAddress) {
  Client client(address());
  client.Send("GET /peer HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(client.ReadResponse().ok);
  std::lock_guard<std::mutex> lock(handler_.mu);
  ASSERT_EQ(handler_.peers.size(), 1u);
  EXPECT_EQ(handler_.peers[0], client.LocalAddress());
}

// The rows the server answers by itself, before any handler.
struct SelfAnswer {
  const char* name;
  std::string request;
  std::string expect;  // Date masked
  bool closes;
};

const std::string kFixedHeaders =
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

std::string Pattern(int code, const std::string& phrase, const std::string& text) {
  std::string line = std::to_string(code) + " " + phrase + ": " + text;
  return "HTTP/1.1 " + line + "\r\n" + kFixedHeaders + line;
}

const std::vector<SelfAnswer>& SelfAnswers() {
  static const std::vector<SelfAnswer> cases = {
      {"bad request line", "GET\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + kFixedHeaders + "400 Bad Request", true},
      {"field without colon", "GET / HTTP/1.1\r\nHost: x\r\nNoColon\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + kFixedHeaders + "400 Bad Request", true},
      {"bad Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request\r\n" + kFixedHeaders + "400 Bad Request", true},
      {"bad percent in path", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + kFixedHeaders + "400 Bad Request", true},
      {"bad transfer coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\n" + kFixedHeaders + "Unsupported transfer encoding", true},
      {"HTTP/3", "GET / HTTP/3.0\r\nHost: x\r\n\r\n",
       Pattern(505, "HTTP Version Not Supported", "unsupported protocol version"), true},
      {"missing Host", "GET / HTTP/1.1\r\n\r\n",
       Pattern(400, "Bad Request", "missing required Host header"), true},
      {"malformed Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",
       Pattern(400, "Bad Request", "malformed Host header"), true},
      {"unknown expectation", "GET / HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
       "Content-Length: 0\r\n\r\n",
       true},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false},
  };
  return cases;
}

TEST_F(ServerTest, SelfAnsweredRequests) {
  for (const SelfAnswer& c : SelfAnswers()) {
    SCOPED_TRACE(c.name);
    Client client(address());
    ASSERT_TRUE(client.Send(c.request));
    if (c.closes) {
      EXPECT_EQ(MaskDates(client.ReadAll()), c.expect);
    } else {
      Client::Response r = client.ReadResponse();
      EXPECT_EQ(MaskDates(r.head + r.body), c.expect);
    }
  }
  EXPECT_EQ(handler_.calls.load(), 0);
}

TEST_F(ServerTest, HeadTooLarge) {
  Client client(address());
  // 1,048,576 + 4,096 bytes of head and one more, with no end in sight.
  std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: ";
  head.resize(1048576 + 4096 + 1, 'b');
  ASSERT_TRUE(client.Send(head));
  EXPECT_EQ(client.ReadAll(), "HTTP/1.1 431 Request Header Fields Too Large\r\n" + kFixedHeaders +
                                  "431 Request Header Fields Too Large");
  EXPECT_EQ(handler_.calls.load(), 0);
}

TEST_F(ServerTest, LargeHeadWithinTheLimitIsServed) {
  Client client(address());
  std::string request = "GET /big HTTP/1.1\r\nHost: x\r\nX-Big: ";
  request.append(1048576 - request.size(), 'b');
  request += "\r\n\r\n";
  ASSERT_TRUE(client.Send(request));
  Client::Response r = client.ReadResponse();
  EXPECT_EQ(r.body, "GET /big");
}

// A server whose unfinished heads may hold 64 KiB beyond their first 8 KiB
// buffers, on one worker, so that every connection meets every other.
class HeadMemoryServerTest : public ServerTest {
 protected:
  void SetUp() override {
    config_.headMemory = &memory_;
    config_.workers = 1;
    ServerTest::SetUp();
  }

  // A complete request whose head is about `bytes` long.
  static std::string RequestWithHead(std::string_view path, size_t bytes) {
    std::string request = "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nX-Big: ";
    request.resize(bytes, 'b');
    return request + "\r\n\r\n";
  }

  // Waits (bounded) until the heads hold `used` bytes.
  void WaitForUsed(size_t used) {
    for (int i = 0; i < 1000 && memory_.used() != used; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(memory_.used(), used);
  }

  // Sends `client` an unfinished head of about `bytes`, and waits until the
  // heads hold `used` bytes with it.
  void Hold(Client& client, size_t bytes, size_t used) {
    std::string partial = RequestWithHead("/held", bytes);
    partial.resize(partial.size() - 4);
    ASSERT_TRUE(client.Send(partial));
    WaitForUsed(used);
  }

  // Ends the head `client` holds, and expects it served.
  static void FinishHeld(Client& client) {
    ASSERT_TRUE(client.Send("\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse().body, "GET /held");
  }

  // Requests that fit their first buffer are served as ever.
  void ExpectSmallRequestServed() {
    Client client(address());
    ASSERT_TRUE(client.Send("GET /small HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(client.ReadResponse().body, "GET /small");
  }

  HeadMemory memory_{64 * 1024};
  const std::string refused_ = "HTTP/1.1 431 Request Header Fields Too Large\r\n" + kFixedHeaders +
                               "431 Request Header Fields Too Large";
};

TEST_F(HeadMemoryServerTest, TheLargestHeadGivesWay) {
  // 40,000 bytes of head in a 64 KiB buffer hold 56 KiB of the bound.
  Client holder(address());
  Hold(holder, 40000, 56 * 1024);
  // A head of 20,000 bytes (a 32 KiB buffer) does not fit beside it: the
  // larger one is refused instead, and this one served.
  {
    Client client(address());
    ASSERT_TRUE(client.Send(RequestWithHead("/twenty", 20000)));
    EXPECT_EQ(client.ReadResponse().body, "GET /twenty");
  }
  EXPECT_EQ(holder.ReadAll(), refused_);
  ExpectSmallRequestServed();
  // What both heads held was given back.
  WaitForUsed(0);
  EXPECT_EQ(handler_.calls.load(), 2);
}

TEST_F(HeadMemoryServerTest, AHeadNoSmallerThanTheOthersIsRefused) {
  // Two heads of 20,000 bytes in 32 KiB buffers hold 48 KiB of the bound.
  Client first(address());
  Hold(first, 20000, 24 * 1024);
  Client second(address());
  Hold(second, 20000, 48 * 1024);
  // A third as large does not fit, and no head is larger: it is refused,
  // having given back what it held.
  EXPECT_EQ(Exchange(RequestWithHead("/third", 20000)), refused_);
  EXPECT_EQ(memory_.used(), 48u * 1024);
  ExpectSmallRequestServed();
  // The heads held are whole and served once they end, and their memory
  // is given back once their connections go idle.
  FinishHeld(first);
  FinishHeld(second);
  WaitForUsed(0);
  EXPECT_EQ(handler_.calls.load(), 3);
}

class FourWorkerServerTest : public ServerTest {
 protected:
  void SetUp() override {
    config_.workers = 4;
    ServerTest::SetUp();
  }
};

// Connections made one after another all wake the same idle worker first;
// the workers still end up with about as many long-lived connections each.
// Each is made once the workers have had a moment to go back to sleep after
// the last one (a connection is handed over only to a sleeping worker, and on
// a loaded machine a worker may take a while to get there).
TEST_F(FourWorkerServerTest, LongLivedConnectionsAreSpreadEvenly) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 50 : 3));
    clients.push_back(std::make_unique<Client>(address()));
    ASSERT_TRUE(clients.back()->Send("GET /spread HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(clients.back()->ReadResponse().body, "GET /spread");
  }
  std::map<std::thread::id, int> perThread;
  {
    std::lock_guard<std::mutex> lock(handler_.mu);
    for (std::thread::id id : handler_.threads) ++perThread[id];
  }
  ASSERT_EQ(perThread.size(), 4u);
  int least = 40, most = 0;
  for (const auto& [id, count] : perThread) {
    least = std::min(least, count);
    most = std::max(most, count);
  }
  // A worker takes a connection itself while it serves at most two more
  // than the least loaded one; the probe connection counts on one of them.
  EXPECT_LE(most - least, 4) << least << ".." << most;
}

TEST_F(ServerTest, OptionsStarBody) {
  {
    Client client(address());
    client.Send(
        "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
        "GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    Client::Response r = client.ReadResponse();
    EXPECT_EQ(MaskDates(r.head), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, "GET /after");
  }
  {
    Client client(address());
    client.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
                std::string(5000, 'z'));
    Client::Response r = client.ReadResponse();
    EXPECT_EQ(MaskDates(r.head),
              "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(client.AtEof());
  }
  EXPECT_EQ(handler_.calls.load(), 1);
}

TEST_F(ServerTest, BodiesNeverBecomeRequests) {
  struct Case {
    const char* name;
    std::string first;  // a request with a body that looks like a request
    int64_t contentLength;
  };
  const std::string inner = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {"Content-Length",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(inner.size()) +
           "\r\n\r\n" + inner,
       static_cast<int64_t>(inner.size())},
      {"chunked",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char line[16];
             snprintf(line, sizeof line, "%zx\r\n", inner.size());
             return std::string(line);
           }() +
           inner + "\r\n0\r\n\r\n",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In one send, and split so that the body arrives after the answer.
    for (size_t split : {c.first.size(), c.first.find("\r\n\r\n") + 4}) {
      Client client(address());
      client.Send(c.first.substr(0, split));
      if (split < c.first.size()) {
        Client::Response r = client.ReadResponse();
        EXPECT_EQ(r.body, "POST /a");
        client.Send(c.first.substr(split) + "GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
      } else {
        client.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(client.ReadResponse().body, "POST /a");
      }
      EXPECT_EQ(client.ReadResponse().body, "GET /b");
    }
  }
  std::lock_guard<std::mutex> lock(handler_.mu);
  ASSERT_EQ(handler_.contentLengths.size(), 8u);
  EXPECT_EQ(handler_.contentLengths[0], static_cast<int64_t>(inner.size()));
  EXPECT_EQ(handler_.contentLengths[1], -1);
  EXPECT_EQ(handler_.contentLengths[4], -1);  // chunked: none kept
}

TEST_F(ServerTest, FramingThatForcesClosing) {
  struct Case {
    const char* name;
    std::string request;
    const char* body;  // what the handler answered
  };
  const Case cases[] = {
      // Read as chunked; what follows the chunked body is never a request.
      {"Content-Length with Transfer-Encoding",
       "POST /te HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
       "POST /te"},
      {"Transfer-Encoding on 1.0",
       "POST /te10 HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
       "POST /te10"},
      // The HTTP/2 preface is dispatched like any request, then the
      // connection ends.
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "PRI *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(address());
    client.Send(c.request);
    Client::Response r = client.ReadResponse();
    EXPECT_EQ(r.body, c.body);
    EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
    EXPECT_TRUE(client.AtEof());
  }
  EXPECT_EQ(handler_.calls.load(), 3);
}

TEST_F(ServerTest, OversizedUnreadBodyCloses) {
  Client client(address());
  client.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n" +
              std::string(1000, 'u'));
  Client::Response r = client.ReadResponse();
  EXPECT_EQ(MaskDates(r.head),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
            "Date: <date>\r\nContent-Length: 8\r\n\r\n");
  EXPECT_TRUE(client.AtEof());
}

TEST_F(ServerTest, OversizedChunkedBodyCloses) {
  Client client(address());
  client.Send("POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  Client::Response r = client.ReadResponse();
  EXPECT_EQ(r.body, "POST /up");
  // The rest of the body keeps coming, far beyond what is read past.
  std::string chunk = "10000\r\n" + std::string(0x10000, 'u') + "\r\n";
  bool closed = false;
  for (int i = 0; i < 64 && !closed; ++i) closed = !client.Send(chunk);
  EXPECT_TRUE(closed || client.AtEof());
}

// The body bounds (4096 bytes for OPTIONS *, 256 KiB read past for other
// requests) count the body alike in both framings: at the bound the
// connection goes on, one byte past it the answer says "close" and the
// connection ends. A chunk size announces its data as Content-Length does;
// only a chunk that passes the bound after the answer has gone out (its size
// not yet read then) ends the connection without saying so first.
TEST_F(ServerTest, BodyBoundsAlikeInBothFramings) {
  enum Outcome { kGoesOn, kCloses, kClosesAfterTheAnswer };
  struct Case {
    const char* name;
    const char* requestLine;
    std::vector<size_t> chunks;  // the body's chunk sizes; one for Content-Length
    bool chunked;
    Outcome outcome;
  };
  const size_t kUnread = 256 * 1024;
  const Case cases[] = {
      {"OPTIONS at the bound, length", "OPTIONS * HTTP/1.1", {4096}, false, kGoesOn},
      {"OPTIONS at the bound, chunked", "OPTIONS * HTTP/1.1", {4096}, true, kGoesOn},
      {"OPTIONS at the bound, small chunks",
       "OPTIONS * HTTP/1.1",
       {1000, 1000, 2000, 96},
       true,
       kGoesOn},
      {"OPTIONS past the bound, length", "OPTIONS * HTTP/1.1", {4097}, false, kCloses},
      {"OPTIONS past the bound, chunked", "OPTIONS * HTTP/1.1", {4097}, true, kCloses},
      {"OPTIONS past the bound, two chunks", "OPTIONS * HTTP/1.1", {4096, 1}, true, kCloses},
      {"POST at the bound, length", "POST / HTTP/1.1", {kUnread}, false, kGoesOn},
      {"POST at the bound, chunked", "POST / HTTP/1.1", {kUnread}, true, kGoesOn},
      {"POST past the bound, length", "POST / HTTP/1.1", {kUnread + 1}, false, kCloses},
      {"POST past the bound, chunked", "POST / HTTP/1.1", {kUnread + 1}, true, kCloses},
      {"POST past the bound, a later chunk",
       "POST / HTTP/1.1",
       {kUnread, 1},
       true,
       kClosesAfterTheAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string request = std::string(c.requestLine) + "\r\nHost: x\r\n";
    if (c.chunked) {
      request += "Transfer-Encoding: chunked\r\n\r\n";
      for (size_t n : c.chunks) {
        char line[32];
        snprintf(line, sizeof line, "%zx\r\n", n);
        request += line + std::string(n, 'b') + "\r\n";
      }
      request += "0\r\n\r\n";
    } else {
      request += "Content-Length: " + std::to_string(c.chunks[0]) + "\r\n\r\n";
      request += std::string(c.chunks[0], 'b');
    }
    // A request after the body is answered only while the connection goes on.
    if (c.outcome == kGoesOn) request += "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";
    Client client(address());
    ASSERT_TRUE(client.Send(request));
    Client::Response r = client.ReadResponse();
    ASSERT_TRUE(r.ok);
    bool saysClose = r.head.find("\r\nConnection: close\r\n") != std::string::npos;
    EXPECT_EQ(saysClose, c.outcome == kCloses) << r.head;
    if (c.outcome == kGoesOn) {
      EXPECT_EQ(client.ReadResponse().body, "GET /after");
    } else {
      EXPECT_TRUE(client.AtEof());
    }
  }
}

TEST_F(ServerTest, ExpectContinueWithBodyPendingCloses) {
  Client client(address());
  client.Send("POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  Client::Response r = client.ReadResponse();
  EXPECT_NE(r.head.find("\r\nConnection: close\r\n"), std::string::npos) << r.head;
  EXPECT_TRUE(client.AtEof());
}

TEST_F(ServerTest, PanicIsLoggedAndClosesWithoutAnswer) {
  {
    Client client(address());
    client.Send("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadAll(), "");
    auto lines = log_.WaitFor(1);
    ASSERT_EQ(lines.size(), 1u);
    std::string prefix = "http: panic serving " + client.LocalAddress() + ": boom\n";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(lines[0].size(), prefix.size());  // the trace
    EXPECT_LE(lines[0].size(), prefix.size() + 64 * 1024);
  }
  {
    // Answers before the panic still go out, in order.
    Client client(address());
    client.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.ReadResponse().body, "GET /first");
    EXPECT_TRUE(client.AtEof());
  }
  // And the server goes on.
  Client client(address());
  client.Send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().body, "GET /fine");
}

class FileServerTest : public ServerTest {
 protected:
  void SetUp() override {
    char path[] = "/tmp/porch-server-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    content_ = TestHandler::Pattern(1 << 20);
    for (size_t i = 0; i < content_.size(); i += 1000)
      content_[i] = static_cast<char>('0' + i % 10);
    ASSERT_EQ(write(fd, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
    close(fd);
    handler_.filePath = path;
    ServerTest::SetUp();
  }
  void TearDown() override {
    ServerTest::TearDown();
    unlink(handler_.filePath.c_str());
  }
  std::string content_;
};

TEST_F(FileServerTest, FileRanges) {
  struct Case {
    const char* target;
    size_t offset;
    size_t length;
    const char* framing;
  };
  const Case cases[] = {
      {"/file/0/100", 0, 100, "Content-Length: 100"},
      {"/file/5/2049", 5, 2049, "Transfer-Encoding: chunked"},
      {"/file/0/1048576", 0, 1 << 20, "Transfer-Encoding: chunked"},
      {"/file/0/1048576?length", 0, 1 << 20, "Content-Length: 1048576"},
      {"/file/1000/0", 1000, 0, "Content-Length: 0"},
  };
  Client client(address());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Client::Response r = client.ReadResponse();
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.head.find(std::string("\r\n") + c.framing + "\r\n"), std::string::npos) << r.head;
    EXPECT_TRUE(r.body == content_.substr(c.offset, c.length));
  }
  client.Send("GET /mixed HTTP/1.1\r\nHost: x\r\n\r\n");
  Client::Response r = client.ReadResponse();
  EXPECT_NE(r.head.find("\r\nContent-Length: 102\r\n"), std::string::npos) << r.head;
  EXPECT_EQ(r.body, "<" + content_.substr(10, 100) + ">");
}

TEST_F(FileServerTest, FileShorterThanDeclaredCloses) {
  // The range runs past the end of the file: the head promises more than
  // the file has, so the connection ends after what there is. A small range
  // is read behind the head, a large one sent with sendfile (the last in
  // several chunks, with other connections' turns between them).
  struct Case {
    const char* target;
    const char* length;
    size_t offset;
  };
  const Case cases[] = {
      {"/file/1048000/1000?length", "Content-Length: 1000\r\n", 1048000},
      {"/file/1000000/100000?length", "Content-Length: 100000\r\n", 1000000},
      {"/file/500000/600000?length", "Content-Length: 600000\r\n", 500000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Client client(address());
    client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string all = client.ReadAll();
    size_t end = all.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(all.find(c.length), std::string::npos);
    EXPECT_TRUE(all.substr(end + 4) == content_.substr(c.offset));
  }
}

TEST_F(FileServerTest, PipelinedFiles) {
  Client client(address());
  std::string requests;
  for (int i = 0; i < 5; ++i) {
    requests += "GET /file/" + std::to_string(i * 1000) + "/30000 HTTP/1.1\r\nHost: x\r\n\r\n";
    requests += "GET /small" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  client.Send(requests);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(client.ReadResponse().body ==
                content_.substr(static_cast<size_t>(i) * 1000, 30000));
    EXPECT_EQ(client.ReadResponse().body, "GET /small" + std::to_string(i));
  }
}

TEST_F(FileServerTest, PeerGoneDuringSend) {
  // The peer resets the connection while a large file is on its way; the
  // process (which here does not ignore SIGPIPE) goes on serving.
  for (int i = 0; i < 5; ++i) {
    Client client(address());
    std::string requests;
    for (int j = 0; j < 8; ++j) requests += "GET /file/0/1048576 HTTP/1.1\r\nHost: x\r\n\r\n";
    client.Send(requests);
    char buf[1000];
    recv(client.fd(), buf, sizeof buf, 0);
    linger reset = {1, 0};
    setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  Client client(address());
  client.Send("GET /still HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().body, "GET /still");
}

// Lowers the descriptor limit so that nothing new can be opened, and puts
// it back when done.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~NoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_;
};

sockaddr_in LoopbackAddress(const std::string& address) {
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  return in;
}

// Sends a closing request on `fd` and returns all that comes back.
std::string Fetch(int fd, const std::string& target) {
  timeval tv = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "";
  }
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST_F(ServerTest, AcceptBackOffWhenOutOfDescriptors) {
  std::string prefix = "http: Accept error: accept tcp " + address() +
                       ": accept4: too many open files; retrying in ";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Sockets made first: connecting needs no new descriptor. Two, because
    // an accept already waiting holds a descriptor taken before the limit
    // dropped and may take the first connection.
    int fds[2];
    for (int& fd : fds) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
    }
    size_t before = log_.Lines().size();
    {
      NoMoreDescriptors limit;
      sockaddr_in in = LoopbackAddress(address());
      for (int fd : fds) ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
      // The first round waits for the doubling to reach its cap.
      log_.WaitFor(before + (round == 0 ? 10 : 4));
    }
    auto lines = log_.Lines();
    // The wait starts again at 5ms after a success.
    const char* waits[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                           "160ms", "320ms", "640ms", "1s",   "1s"};
    size_t expected = round == 0 ? 10 : 4;
    ASSERT_GE(lines.size(), before + expected);
    for (size_t i = 0; i < expected; ++i) EXPECT_EQ(lines[before + i], prefix + waits[i]);
    // Both are served once descriptors are free again.
    for (int fd : fds) {
      EXPECT_NE(Fetch(fd, "/resumed").find("GET /resumed"), std::string::npos);
      close(fd);
    }
  }
}

}  // namespace
}  // namespace porch::http
