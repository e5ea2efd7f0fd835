#include "lib/http/server_response.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/send_limits.h"
#include "lib/http/test_masking.h"
#include "lib/http/test_wire.h"

namespace porch::http {
namespace {

struct FramingCase {
  const char* name;
  bool http10;
  bool head;
  bool keepAlive;
  int status;          // 0: let Write or Finish choose
  const char* length;  // handler's Content-Length, or null
  size_t bodyBytes;    // written as 'x' bytes
  const char* expectHead;
  bool expectBody;  // the written bytes follow (chunked when the head says so)
  bool expectClose;
  // Written first, when not 0: WriteParts of this length whose parts give
  // only `partsGiven` 'x' bytes, so that the body falls short of it.
  int64_t partsLength = 0;
  size_t partsGiven = 0;
};

const FramingCase kFramingCases[] = {
    {"empty 1.1", false, false, true, 0, nullptr, 0,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false, false},
    {"2048 on 1.1", false, false, true, 0, nullptr, 2048,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 2048\r\n\r\n", true, false},
    {"2049 on 1.1 is chunked", false, false, true, 0, nullptr, 2049,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nTransfer-Encoding: chunked\r\n\r\n", true, false},
    {"empty 1.0 keep-alive", true, false, true, 0, nullptr, 0,
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n",
     false, false},
    {"2048 on 1.0", true, false, false, 0, nullptr, 2048,
     "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 2048\r\n\r\n", true,
     true},
    {"2049 on 1.0 ends with the connection", true, false, true, 0, nullptr, 2049,
     "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\n\r\n", true, true},
    {"handler length beyond 2048", false, false, true, 0, "5000", 5000,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5000\r\n\r\n", true, false},
    {"handler length on 1.0", true, false, true, 0, "3000", 3000,
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nDate: <date>\r\nContent-Length: 3000\r\n\r\n",
     true, false},
    {"short body closes", false, false, true, 0, "10", 4,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 10\r\n\r\n", true,
     true},
    {"HEAD with nothing written", false, true, true, 0, nullptr, 0,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n", false, false},
    {"HEAD with a small body", false, true, true, 0, nullptr, 10,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 10\r\n\r\n", false, false},
    {"HEAD with a large body", false, true, true, 0, nullptr, 4000,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\n\r\n", false, false},
    {"HEAD keeps the handler's length", false, true, true, 0, "123", 0,
     "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 123\r\n\r\n", false, false},
    {"204", false, false, true, 204, "5", 0, "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n",
     false, false},
    {"304 keeps the handler's length", false, false, true, 304, "77", 0,
     "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\nContent-Length: 77\r\n\r\n", false, false},
    {"304 gets none of its own", false, false, true, 304, nullptr, 0,
     "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n", false, false},
    {"1xx is final here and closes", false, false, true, 103, nullptr, 0,
     "HTTP/1.1 103 Early Hints\r\nConnection: close\r\nDate: <date>\r\n\r\n", false, true},
    {"phrase differs from RFC 9110", false, false, true, 413, nullptr, 0,
     "HTTP/1.1 413 Request Entity Too Large\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false,
     false},
    {"unknown code has no phrase", false, false, true, 599, nullptr, 0,
     "HTTP/1.1 599 \r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false, false},
    {"code out of range is a server error", false, false, true, 42, nullptr, 0,
     "HTTP/1.1 500 Internal Server Error\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n", false,
     false},
    // A body that falls short of the bytes accepted for it closes the
    // connection whatever its framing; a chunked one has no last chunk.
    {"short parts with the server's length close", false, false, true, 0, nullptr, 1,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 11\r\n\r\n", true,
     true, 10, 3},
    {"short parts with the server's length close on 1.0", true, false, true, 0, nullptr, 1,
     "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 11\r\n\r\n", true,
     true, 10, 3},
    {"short parts chunked close without the last chunk", false, false, true, 0, nullptr, 1,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     true, true, 3000, 3},
    {"short parts close-delimited close", true, false, true, 0, nullptr, 1,
     "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: <date>\r\n\r\n", true, true, 3000, 3},
    {"short parts with the handler's length close", false, false, true, 0, "11", 1,
     "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 11\r\n\r\n", true,
     true, 10, 3},
};

// Parts of 'x' bytes, `count` of them.
class XParts final : public BodyParts {
 public:
  explicit XParts(size_t count) : left_(count) {}
  bool Next(std::string& text, int64_t*, int64_t* length) override {
    if (left_ == 0) return false;
    --left_;
    text += 'x';
    *length = 0;
    return true;
  }

 private:
  size_t left_;
};

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, HeadAndBody) {
  const FramingCase& c = GetParam();
  ServerResponse r;
  r.Start(c.http10, c.head, c.keepAlive);
  if (c.length != nullptr) r.header().Set("Content-Length", c.length);
  if (c.status != 0) r.WriteHeader(c.status);
  if (c.partsLength > 0) {
    r.AdoptFile(UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)));
    EXPECT_EQ(r.WriteParts(std::make_unique<XParts>(c.partsGiven), c.partsLength).n, c.partsLength);
  }
  std::string body(c.bodyBytes, 'x');
  if (!body.empty()) {
    WriteResult w = r.Write(body);
    EXPECT_TRUE(w.error.ok()) << w.error.Text();
    EXPECT_EQ(w.n, static_cast<int64_t>(body.size()));
  }
  bool close = false;
  bool copied = false;
  std::string out = WireOf(r, &close, &copied);
  EXPECT_TRUE(copied);
  EXPECT_EQ(close, c.expectClose);
  std::string expect = c.expectHead;
  if (c.expectBody) {
    bool fallsShort = c.partsGiven < static_cast<size_t>(c.partsLength);
    std::string sent(c.partsGiven + body.size(), 'x');
    if (expect.find("chunked") != std::string::npos) {
      char line[32];
      snprintf(line, sizeof line, "%zx\r\n", static_cast<size_t>(c.partsLength) + body.size());
      expect += line + sent;
      if (!fallsShort) expect += "\r\n0\r\n\r\n";
    } else {
      expect += sent;
    }
  }
  EXPECT_EQ(MaskDates(out), expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameterized test's name, and names within a suite must be unique.
                           // "empty 1.1" becomes "empty_1_1", so two case names must not differ in
                           // punctuation alone.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// A status that forbids a body refuses the write outright: nothing is counted and the handler gets
// the error. The three statuses cover 1xx, 204 and 304.
TEST(ServerResponseTest, BodyNotAllowed) {
  for (int status : {101, 204, 304}) {
    ServerResponse r;
    r.Start(false, false, true);
    r.WriteHeader(status);
    WriteResult w = r.Write("abc");
    EXPECT_EQ(w.n, 0);
    EXPECT_EQ(w.error.Text(), "http: request method or response status code does not allow body");
  }
}

TEST(ServerResponseTest, HeadCountsButSendsNothing) {
  ServerResponse r;
  r.Start(false, true, true);
  WriteResult w = r.Write("hello");
  EXPECT_TRUE(w.error.ok());
  EXPECT_EQ(w.n, 5);
  EXPECT_EQ(r.bodyBytes(), 5);
  std::string out = WireOf(r);
  EXPECT_EQ(MaskDates(out), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 5\r\n\r\n");
}

TEST(ServerResponseTest, WritesPastTheDeclaredLengthAreCut) {
  ServerResponse r;
  r.Start(false, false, true);
  r.header().Set("Content-Length", "4");
  EXPECT_EQ(r.Write("ab").n, 2);
  WriteResult w = r.Write("cdef");
  EXPECT_EQ(w.n, 2);
  EXPECT_EQ(w.error.Text(), "http: wrote more than the declared Content-Length");
  bool close = false;
  std::string out = WireOf(r, &close);
  EXPECT_TRUE(close);
  EXPECT_EQ(
      MaskDates(out),
      "HTTP/1.1 200 OK\r\nConnection: close\r\nDate: <date>\r\nContent-Length: 4\r\n\r\nabcd");
}

TEST(ServerResponseTest, HeadIsFixedAtWriteHeader) {
  ServerResponse r;
  r.Start(false, false, true);
  r.header().Set("Content-Type", "text/plain");
  r.header().Add("X-Two", "a");
  r.header().Add("x-two", "b");
  r.WriteHeader(201);
  r.WriteHeader(500);  // ignored
  r.header().Set("X-Late", "never");
  EXPECT_TRUE(r.wroteHeader());
  EXPECT_EQ(r.status(), 201);
  std::string out;
  r.Finish(out);
  EXPECT_EQ(MaskDates(out),
            "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Two: a\r\nx-two: b\r\n"
            "Date: <date>\r\nContent-Length: 0\r\n\r\n");
}

TEST(ServerResponseTest, HandlerFieldsCannotBreakTheFrame) {
  ServerResponse r;
  r.Start(false, false, true);
  r.header().Set("X-Split", "a\r\nInjected: yes");
  r.header().Set("Bad Name", "x");
  r.header().Set("Transfer-Encoding", "gzip");
  r.header().Set("Date", "Thu, 01 Jan 1970 00:00:00 GMT");
  r.header().Set("Connection", "keep-alive, close");
  std::string out;
  bool close = r.Finish(out);
  EXPECT_TRUE(close);
  EXPECT_EQ(
      out,
      "HTTP/1.1 200 OK\r\nX-Split: a  Injected: yes\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
      "Connection: close\r\nContent-Length: 0\r\n\r\n");
}

// An unlinked temporary file holding `content`, or -1.
int FileWith(const std::string& content) {
  // A writable array, because mkstemp replaces the X's in place.
  char path[] = "/tmp/porch-response-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  // The file lives on until its last descriptor is closed, so no test has to remove it, even when
  // an assertion ends the test early.
  unlink(path);
  // A partial write counts as failure, so callers only test for -1. Empty content writes 0 bytes
  // and succeeds, which the "gone empty" case relies on.
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// An unlinked temporary file holding "0123456789", or -1.
int DigitsFile() { return FileWith("0123456789"); }

TEST(ServerResponseTest, FileRangesStayOutOfMemory) {
  int fd = DigitsFile();
  ASSERT_GE(fd, 0);

  ServerResponse r;
  r.Start(false, false, true);
  r.AdoptFile(UniqueFd(fd));
  EXPECT_EQ(r.Write("<").n, 1);
  EXPECT_EQ(r.WriteFileRange(2, 3).n, 3);
  EXPECT_EQ(r.WriteFileRange(5, 2).n, 2);  // joins the range before it
  EXPECT_EQ(r.Write(">").n, 1);
  std::string out;
  r.Finish(out);
  EXPECT_EQ(MaskDates(out), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 7\r\n\r\n");
  const Outgoing& body = r.outgoing();
  const std::vector<Extent>& tail = body.extents;
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(body.memory.substr(tail[0].offset, tail[0].length), "<");
  EXPECT_EQ(tail[1].kind, Extent::Kind::kFile);
  EXPECT_EQ(tail[1].fd, fd);
  EXPECT_EQ(tail[1].offset, 2);
  EXPECT_EQ(tail[1].length, 5);
  EXPECT_EQ(body.memory.substr(tail[2].offset, tail[2].length), ">");
  EXPECT_EQ(body.memory.size(), 2u);  // the range's bytes are not in memory
  r.Start(false, false, true);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the response
}

struct Observed final : ExchangeListener {
  void ExchangeEnded(const ExchangeEnd& end) override { calls.push_back(end.bodyBytes); }
  std::vector<int64_t> calls;
};

// A body that is one small range of a file is read behind the head, so both
// leave in one write, and the file is closed at once. The range is the one
// the handler announced from the size it saw: a file that has since shrunk
// leaves the frame short and closes the connection; one that has grown gives
// only the announced bytes. Longer ranges stay file ranges for sendfile.
// Where a FileRing can be had, each case runs again with the read and the
// close left to it: the exchange ends (its log line is written) only when
// the ring has run, and the wire is the same.
void SmallFileCases(FileRing* ring);

TEST(ServerResponseTest, SmallFileLeavesWithItsHead) {
  {
    SCOPED_TRACE("with pread");
    SmallFileCases(nullptr);
  }
  // On a thread of its own, which ends with the ring: a thread that has
  // used io_uring may later have a blocking call with a time limit cut
  // short with EINTR while the kernel tidies up after the ring.
  std::thread([] {
    std::unique_ptr<FileRing> ring = FileRing::Open();
    if (ring == nullptr) {
      std::puts("no io_uring here: the cases ran with pread only");
      return;
    }
    SCOPED_TRACE("through the ring");
    SmallFileCases(ring.get());
  }).join();
}

void SmallFileCases(FileRing* ring) {
  constexpr size_t kBound = kMaxCopiedFile;
  std::string content(kBound + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
  struct Case {
    const char* name;
    size_t fileSize;  // bytes of `content` in the file
    int64_t offset;
    int64_t length;       // the range written
    bool declared;        // with the handler's Content-Length of `length`
    const char* framing;  // the framing field expected
    size_t bodyBytes;     // bytes of the range that follow the head
    bool copied;
    bool close;
  };
  const Case cases[] = {
      {"whole file", 4064, 0, 4064, true, "Content-Length: 4064", 4064, true, false},
      {"a range of it", 4064, 1000, 50, true, "Content-Length: 50", 50, true, false},
      {"at the bound", kBound, 0, static_cast<int64_t>(kBound), true, nullptr, kBound, true, false},
      {"grown since its size was taken", 8000, 0, 4064, true, "Content-Length: 4064", 4064, true,
       false},
      {"shrunk since its size was taken", 3000, 0, 4064, true, "Content-Length: 4064", 3000, true,
       true},
      {"gone empty", 0, 0, 4064, true, "Content-Length: 4064", 0, true, true},
      {"chunked without a length", 4064, 0, 3000, false, "Transfer-Encoding: chunked", 3000, true,
       false},
      {"over the bound", kBound + 1, 0, static_cast<int64_t>(kBound + 1), true, nullptr, 0, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = FileWith(content.substr(0, c.fileSize));
    ASSERT_GE(fd, 0);
    ServerResponse r;
    r.Start(false, false, true);
    if (c.declared) r.header().Set("Content-Length", std::to_string(c.length));
    r.AdoptFile(UniqueFd(fd));
    EXPECT_EQ(r.WriteFileRange(c.offset, c.length).n, c.length);
    Observed observed;
    EXPECT_FALSE(r.WhenEnded(observed));
    Outbox outbox;
    outbox.buffer() = "before";  // an earlier answer still waiting
    bool close = FinishInto(r, outbox, ring);
    EXPECT_EQ(outbox.reading(), ring != nullptr && c.copied);
    if (outbox.reading()) {
      EXPECT_TRUE(observed.calls.empty());  // not ended before the bytes are in
      EXPECT_TRUE(ring->Pending());
      ring->Run();
      EXPECT_FALSE(ring->Pending());
      EXPECT_FALSE(outbox.reading());
      close = outbox.ReadFinished().await_resume() || close;
    }
    EXPECT_EQ(close, c.close);
    EXPECT_EQ(!outbox.HasBody(), c.copied);
    // A copied body has nothing left to send: its exchange ends at once,
    // counting what was read; a range sent from the file counts as it goes.
    EXPECT_EQ(observed.calls, c.copied ? std::vector<int64_t>{static_cast<int64_t>(c.bodyBytes)}
                                       : std::vector<int64_t>{});
    if (!c.copied) {
      EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    std::string out = SendThrough(outbox);
    ASSERT_EQ(out.rfind("before", 0), 0u);
    size_t headEnd = out.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::string head = MaskDates(out.substr(6, headEnd + 4 - 6));
    std::string framing =
        c.framing != nullptr ? c.framing : "Content-Length: " + std::to_string(c.length);
    EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nDate: <date>\r\n" + framing + "\r\n\r\n");
    std::string body = out.substr(headEnd + 4);
    std::string range = content.substr(static_cast<size_t>(c.offset), c.bodyBytes);
    if (!c.copied) {
      EXPECT_TRUE(body ==
                  content.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length)));
    } else if (c.declared) {
      EXPECT_TRUE(body == range);
    } else {
      char line[16];
      snprintf(line, sizeof line, "%zx\r\n", c.bodyBytes);
      EXPECT_TRUE(body == line + range + "\r\n0\r\n\r\n");
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed once read or sent
    EXPECT_EQ(r.bodyBytes(), c.length);
    EXPECT_EQ(observed.calls,
              std::vector<int64_t>{c.copied ? static_cast<int64_t>(c.bodyBytes) : c.length});
  }
}

// Parts "<i>" and then the byte of the file at i % 10, `count` of them.
class CountingParts final : public BodyParts {
 public:
  explicit CountingParts(int count) : count_(count) {}
  // Parts made so far.
  int made() const { return next_; }
  bool Next(std::string& text, int64_t* offset, int64_t* length) override {
    if (next_ == count_) return false;
    text += '<';
    text += std::to_string(next_);
    text += '>';
    *offset = next_ % 10;
    *length = 1;
    ++next_;
    return true;
  }

 private:
  int count_;
  int next_ = 0;
};

// The bytes of the texts of CountingParts(count).
int64_t CountingLength(int count) {
  // Leaves out the one file byte of each part, so callers add `count` for the whole body:
  // CountingLength(2) is 6 and the body has 8 bytes.
  int64_t n = 0;
  for (int i = 0; i < count; ++i) n += static_cast<int64_t>(std::to_string(i).size()) + 2;
  return n;
}

// The body after the head of a wire text.
std::string BodyOf(const std::string& wire) {
  size_t end = wire.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : wire.substr(end + 4);
}

// A body written in parts comes out in batches, in order, whole; parts that
// do not fill the length they were written with end the frame.
TEST(ServerResponseTest, PartsComeInBatchesAsTheyAreSent) {
  int fd = DigitsFile();
  ASSERT_GE(fd, 0);
  constexpr int kParts = 1000;
  std::string want;
  for (int i = 0; i < kParts; ++i) {
    want += '<';
    want += std::to_string(i);
    want += '>';
    want += static_cast<char>('0' + i % 10);
  }

  struct Case {
    const char* name;
    int64_t length;  // the length the parts are written with
    bool complete;
  } cases[] = {{"exact", CountingLength(kParts) + kParts, true},
               {"parts fall short", CountingLength(kParts) + kParts + 1, false},
               {"parts run over", CountingLength(kParts) + kParts - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerResponse r;
    r.Start(false, false, true);
    r.header().Set("Content-Length", std::to_string(c.length));
    r.AdoptFile(UniqueFd(dup(fd)));
    auto parts = std::make_unique<CountingParts>(kParts);
    const CountingParts* made = parts.get();
    EXPECT_EQ(r.WriteParts(std::move(parts), c.length).n, c.length);
    Outbox outbox;
    bool close = FinishInto(r, outbox);
    EXPECT_FALSE(close);
    EXPECT_LE(made->made(), static_cast<int>(kPartsPerBatch));  // never all at once
    IoStatus last;
    std::string got = BodyOf(SendThrough(outbox, &last));
    if (c.complete) {
      EXPECT_EQ(last, IoStatus::kDone);
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(last, IoStatus::kClosed);
      EXPECT_LT(got.size(), want.size());
      EXPECT_EQ(got, want.substr(0, got.size()));
    }
  }
  close(fd);
}

// Parts that run over their length end the frame after the whole parts
// before them.
TEST(ServerResponseTest, PartsThatRunOverEndAfterTheWholeOnes) {
  int fd = DigitsFile();
  ASSERT_GE(fd, 0);
  ServerResponse r;
  r.Start(false, false, true);
  r.header().Set("Content-Length", "5");
  r.AdoptFile(UniqueFd(fd));
  EXPECT_EQ(r.WriteParts(std::make_unique<CountingParts>(3), 5).n, 5);
  Outbox outbox;
  bool close = FinishInto(r, outbox);
  EXPECT_TRUE(close);
  EXPECT_EQ(BodyOf(SendThrough(outbox)), "<0>0");
}

// Only a body with file ranges or parts is waited for; its listener is told
// once, of the body bytes the socket took, framing left out. Any other body
// is accepted as written, and its listener told at once.
TEST(ServerResponseTest, ListenerOfTheBodyYetToBeSent) {
  int fd = DigitsFile();
  ASSERT_GE(fd, 0);
  struct Case {
    const char* name;
    bool head;
    int status;
    int64_t memory;  // bytes written first
    int64_t file;    // then a range of the file
    bool parts;      // then two parts
    bool observed;
  } cases[] = {
      {"small memory", false, 200, 100, 0, false, false},
      {"large memory", false, 200, 40000, 0, false, false},
      {"HEAD of a file", true, 200, 0, 5, false, false},
      {"304 refuses the file", false, 304, 0, 5, false, false},
      // (a smaller one is read behind the head: SmallFileLeavesWithItsHead)
      {"a file range sent from the file", false, 200, 0, static_cast<int64_t>(kMaxCopiedFile) + 1,
       false, true},
      {"memory then a file range", false, 200, 3000, 5, false, true},
      {"parts", false, 200, 0, 0, true, true},
  };
  std::string sparse(kMaxCopiedFile + 1, 'f');
  int large = FileWith(sparse);
  ASSERT_GE(large, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerResponse r;
    Observed observed;
    r.Start(false, c.head, true);
    r.AdoptFile(UniqueFd(dup(c.file > 10 ? large : fd)));
    r.WriteHeader(c.status);
    if (c.memory > 0) (void)r.Write(std::string(static_cast<size_t>(c.memory), 'm'));
    if (c.file > 0) (void)r.WriteFileRange(0, c.file);
    if (c.parts) (void)r.WriteParts(std::make_unique<CountingParts>(2), CountingLength(2) + 2);
    EXPECT_EQ(!r.WhenEnded(observed), c.observed);
    if (!c.observed) {
      EXPECT_EQ(observed.calls, std::vector<int64_t>{r.bodyBytes()});
      observed.calls.clear();
    }
    std::string wire = WireOf(r);
    // Every body byte went out, and the last chunk (3005 bytes are
    // chunked) is not one of them.
    std::string body = BodyOf(wire);
    int64_t bodyOnWire = static_cast<int64_t>(body.size());
    if (wire.find("chunked") != std::string::npos) bodyOnWire = r.bodyBytes();
    EXPECT_EQ(observed.calls,
              c.observed ? std::vector<int64_t>{bodyOnWire} : std::vector<int64_t>{});
    if (c.observed) {
      EXPECT_EQ(bodyOnWire, r.bodyBytes());
    }
  }
  // A new request forgets the listeners of the last one.
  ServerResponse r;
  Observed observed;
  r.Start(false, false, true);
  r.AdoptFile(UniqueFd(dup(large)));
  (void)r.WriteFileRange(0, static_cast<int64_t>(kMaxCopiedFile) + 1);
  EXPECT_FALSE(r.WhenEnded(observed));
  r.Start(false, false, true);
  (void)WireOf(r);
  EXPECT_TRUE(observed.calls.empty());
  close(large);
  close(fd);
}

// With no adopted file a range has nothing to refer to, so the write has to fail at once instead
// of leaving the problem to Finish.
TEST(ServerResponseTest, FileRangeWithoutFile) {
  ServerResponse r;
  r.Start(false, false, true);
  EXPECT_FALSE(r.WriteFileRange(0, 1).error.ok());
}

TEST(ServerResponseTest, ReuseStartsClean) {
  ServerResponse r;
  r.Start(false, false, true);
  r.header().Set("X-A", "1");
  r.WriteHeader(404);
  (void)r.Write("gone");
  std::string out;
  r.Finish(out);
  r.Start(false, false, true);
  out.clear();
  r.Finish(out);
  EXPECT_EQ(MaskDates(out), "HTTP/1.1 200 OK\r\nDate: <date>\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace porch::http
