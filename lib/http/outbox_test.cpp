// The outbox over a loopback TCP connection: what reaches the peer, and what
// the exchange's listener is told of its body, once, whether the peer reads
// it all, goes away half-way, or the extents are dropped.
#include "lib/http/outbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/test_fd.h"
#include "lib/http/server_response.h"
#include "lib/http/test_masking.h"
#include "lib/http/test_wire.h"

namespace porch::http {
namespace {

using porch::testing::TempFile;

// A connection on 127.0.0.1: `sender` (non-blocking) for the outbox, `peer`
// for the test, with a small receive buffer so that a large body does not
// fit on the way.
struct Loopback {
  Loopback() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&in), &length), 0);
    peer.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int small = 16 * 1024;
    ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    sender.Reset(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    EXPECT_TRUE(sender.valid());
  }

  // What the peer can read now, without waiting.
  std::string ReadNow() {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Waits (bounded) until the sender may write again or has failed.
  void WaitWritable() {
    pollfd p = {sender.get(), POLLOUT, 0};
    ::poll(&p, 1, 5000);
  }

  // Closes the peer with unread bytes: the sender sees a reset.
  void Abandon() {
    linger reset = {1, 0};
    ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer.Reset();
  }

  UniqueFd sender;
  UniqueFd peer;
};

struct Observed final : ExchangeListener {
  void ExchangeEnded(const ExchangeEnd& end) override { calls.push_back(end.bodyBytes); }
  std::vector<int64_t> calls;
};

// A temporary file of `size` bytes: byte i is 'a' + i % 26.
UniqueFd PatternFile(size_t size) {
  UniqueFd fd = TempFile();
  std::string bytes(size, 'a');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(size));
  return fd;
}

// Parts "<i>" each followed by 100 bytes of the file from i * 100.
class HundredsParts final : public BodyParts {
 public:
  explicit HundredsParts(int count) : count_(count) {}
  static int64_t Length(int count) {
    int64_t n = 0;
    for (int i = 0; i < count; ++i) n += static_cast<int64_t>(std::to_string(i).size()) + 2 + 100;
    return n;
  }
  bool Next(std::string& text, int64_t* offset, int64_t* length) override {
    if (next_ == count_) return false;
    text += '<' + std::to_string(next_) + '>';
    *offset = next_ * 100;
    *length = 100;
    ++next_;
    return true;
  }

 private:
  int count_;
  int next_ = 0;
};

// Sends everything, reading as the peer; returns what the peer got.
std::string SendAll(Outbox& outbox, Loopback& link) {
  std::string got;
  for (int i = 0; i < 100000; ++i) {
    IoStatus status = outbox.Send(link.sender.get(), true);
    got += link.ReadNow();
    if (status == IoStatus::kDone) break;
    EXPECT_TRUE(status == IoStatus::kAgain || status == IoStatus::kYield);
    if (status != IoStatus::kAgain && status != IoStatus::kYield) break;
  }
  for (int i = 0; i < 100 && got.find("\r\n\r\n") == std::string::npos; ++i) got += link.ReadNow();
  return got;
}

// The part of a response after its head.
std::string BodyOf(const std::string& wire) {
  size_t end = wire.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : wire.substr(end + 4);
}

TEST(OutboxTest, ObserverLearnsTheBodyOnceItIsSent) {
  constexpr size_t kFileSize = 1 << 20;
  struct Case {
    const char* name;
    // Writes the body; returns the body bytes the observer must be told.
    std::function<int64_t(ServerResponse&)> write;
    bool observed;
    bool chunked;
  } cases[] = {
      {"memory only is not waited for",
       [](ServerResponse& r) {
         (void)r.Write("hello");
         return int64_t{5};
       },
       false, false},
      {"a whole file, chunked: framing not counted",
       [](ServerResponse& r) {
         (void)r.WriteFileRange(0, kFileSize);
         return int64_t{kFileSize};
       },
       true, true},
      {"memory around a range",
       [](ServerResponse& r) {
         (void)r.Write("<");
         (void)r.WriteFileRange(10, 100);
         (void)r.Write(">");
         return int64_t{102};
       },
       true, false},
      {"parts made as they are sent",
       [](ServerResponse& r) {
         int64_t length = HundredsParts::Length(2000);
         r.header().Set("Content-Length", std::to_string(length));
         (void)r.WriteParts(std::make_unique<HundredsParts>(2000), length);
         return length;
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback link;
    ServerResponse response;
    Outbox outbox;
    Observed observed;
    response.Start(false, false, true);
    response.AdoptFile(PatternFile(kFileSize));
    int64_t want = c.write(response);
    // A body all in memory is accepted as it stands: told at once.
    EXPECT_EQ(!response.WhenEnded(observed), c.observed);
    EXPECT_EQ(observed.calls, c.observed ? std::vector<int64_t>{} : std::vector<int64_t>{want});
    observed.calls.clear();
    bool close = FinishInto(response, outbox);
    EXPECT_FALSE(close);
    EXPECT_TRUE(observed.calls.empty());
    std::string wire = SendAll(outbox, link);
    EXPECT_FALSE(outbox.HasOutput());
    EXPECT_EQ(observed.calls, c.observed ? std::vector<int64_t>{want} : std::vector<int64_t>{});
    EXPECT_EQ(wire.find("Transfer-Encoding: chunked") != std::string::npos, c.chunked);
    if (!c.chunked) {
      EXPECT_EQ(static_cast<int64_t>(BodyOf(wire).size()), want);
    }
    outbox.Clear();
    EXPECT_EQ(observed.calls.size(), c.observed ? 1u : 0u);  // told once only
  }
}

// A 16 MiB file answer in the outbox, waited for by `observed`.
struct LargeAnswer {
  static constexpr int64_t kFileSize = 16 << 20;
  LargeAnswer() {
    response.Start(false, false, true);
    response.header().Set("Content-Length", std::to_string(kFileSize));
    response.AdoptFile(PatternFile(kFileSize));
    (void)response.WriteFileRange(0, kFileSize);
    EXPECT_FALSE(response.WhenEnded(observed));
    (void)FinishInto(response, outbox);
  }
  Loopback link;
  ServerResponse response;
  Outbox outbox;
  Observed observed;
};

// A large file goes out kMaxSendfileBytes per turn while the socket would take more,
// and says so (kYield); once the socket is full it waits like any send.
// The body arrives whole either way.
TEST(OutboxTest, LargeFileGoesOutInTurns) {
  LargeAnswer a;
  int big = 4 << 20;
  ::setsockopt(a.link.sender.get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ASSERT_EQ(a.outbox.Send(a.link.sender.get(), true), IoStatus::kYield);
  pollfd p = {a.link.sender.get(), POLLOUT, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);  // it would have taken more
  bool full = false;
  for (int i = 0; i < 1000 && !full; ++i) {
    IoStatus status = a.outbox.Send(a.link.sender.get(), true);
    ASSERT_TRUE(status == IoStatus::kAgain || status == IoStatus::kYield);
    full = status == IoStatus::kAgain;
  }
  EXPECT_TRUE(full);
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  std::string got = SendAll(a.outbox, a.link);
  std::string want(static_cast<size_t>(LargeAnswer::kFileSize), 'a');
  for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<char>('a' + i % 26);
  EXPECT_TRUE(BodyOf(got) == want);
  EXPECT_EQ(a.observed.calls, std::vector<int64_t>{LargeAnswer::kFileSize});
}

TEST(OutboxTest, PeerGoneHalfWayIsToldWhatWentOut) {
  LargeAnswer a;
  std::string got;
  while (got.size() < 100000) {
    IoStatus status = a.outbox.Send(a.link.sender.get(), true);
    ASSERT_TRUE(status == IoStatus::kAgain || status == IoStatus::kYield);
    got += a.link.ReadNow();
  }
  a.link.Abandon();
  IoStatus status = IoStatus::kAgain;
  for (int i = 0; i < 100 && (status == IoStatus::kAgain || status == IoStatus::kYield); ++i) {
    a.link.WaitWritable();
    status = a.outbox.Send(a.link.sender.get(), true);
  }
  EXPECT_EQ(status, IoStatus::kClosed);
  ASSERT_EQ(a.observed.calls.size(), 1u);
  EXPECT_GE(a.observed.calls[0], static_cast<int64_t>(BodyOf(got).size()));
  EXPECT_GT(a.observed.calls[0], 0);
  EXPECT_LT(a.observed.calls[0], LargeAnswer::kFileSize);
  a.outbox.Trim(0);
  EXPECT_EQ(a.observed.calls.size(), 1u);
}

TEST(OutboxTest, DroppedPiecesAreToldWhatWentOut) {
  struct Case {
    const char* name;
    bool sendFirst;
  } cases[] = {{"before any send", false}, {"after some", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LargeAnswer a;
    if (c.sendFirst) {
      IoStatus status = a.outbox.Send(a.link.sender.get(), true);
      EXPECT_TRUE(status == IoStatus::kAgain || status == IoStatus::kYield);
    }
    EXPECT_TRUE(a.outbox.HasBody());
    a.outbox.Clear();
    EXPECT_FALSE(a.outbox.HasOutput());
    ASSERT_EQ(a.observed.calls.size(), 1u);
    if (c.sendFirst) {
      EXPECT_GT(a.observed.calls[0], 0);
      EXPECT_LT(a.observed.calls[0], LargeAnswer::kFileSize);
    } else {
      EXPECT_EQ(a.observed.calls[0], 0);
    }
  }
}

TEST(OutboxTest, AnswersGatherInTheBufferAndLeaveInOrder) {
  Loopback link;
  ServerResponse response;
  Outbox outbox;
  std::string want;
  for (int i = 0; i < 3; ++i) {
    response.Start(false, false, true);
    (void)response.Write("answer " + std::to_string(i));
    (void)FinishInto(response, outbox);
    EXPECT_FALSE(outbox.HasBody());
    want +=
        "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 8\r\n\r\nanswer " + std::to_string(i);
  }
  outbox.buffer() += "tail";
  want += "tail";
  EXPECT_EQ(outbox.buffered(), outbox.buffer().size());  // nothing sent yet
  EXPECT_EQ(MaskDates(SendAll(outbox, link)), want);
  EXPECT_FALSE(outbox.HasOutput());
}

}  // namespace
}  // namespace porch::http
