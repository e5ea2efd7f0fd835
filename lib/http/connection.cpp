#include "lib/http/connection.h"

#include <cxxabi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "lib/base/stacktrace.h"
#include "lib/http/sockaddr_text.h"
#include "lib/http/task.h"

namespace porch::http {
namespace {

// Unread request body the server reads past so the connection can go on;
// beyond it the connection closes after the answer.
constexpr int64_t kMaxDiscardedBody = 256 * 1024;
// The body OPTIONS * may carry.
constexpr int64_t kMaxOptionsBody = 4096;
// What a closing connection reads from a peer that still sends, so that
// the answer is not lost to a reset, before it closes anyway.
constexpr int64_t kMaxLingerBytes = 256 * 1024;
// Requests a connection answers before it lets the others of its thread run.
constexpr int kMaxRequestsInARow = 64;

struct PeerText {
  char text[kMaxSockaddrText];
  size_t length = 0;
};

// How the request body is read past.
struct BodyState {
  int64_t lengthLeft = 0;             // Content-Length bytes still to come
  bool chunked = false;               // a chunked body not finished yet
  int64_t chunkedBytes = 0;           // of a chunked body read so far: all bytes...
  int64_t chunkedData = 0;            // ...and those of chunk data
  int64_t bound = kMaxDiscardedBody;  // body bytes read past, in either framing
  // False when the rest of the body will not be read: the connection closes
  // after the answer.
  bool readable = true;
};

class Connection : public LiveConnection, private IoWaiter {
 public:
  // Owns `fd` from here on: it is closed when the connection ends.
  Connection(Worker& worker, UniqueFd fd, const PeerText& peer)
      : worker_(worker), fd_(fd.Release()), peer_(peer) {
    IoWaiter::fd = fd_;
    end = &Connection::End;
    next = worker.live;
    if (next != nullptr) next->prev = this;
    worker.live = this;
    worker.liveCount.store(worker.liveCount.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
  }
  ~Connection() {
    GiveBackExchange();
    ::close(fd_);  // which also takes it out of epoll
    if (prev != nullptr) prev->next = next;
    if (next != nullptr) next->prev = prev;
    if (worker_.live == this) worker_.live = next;
    worker_.liveCount.store(worker_.liveCount.load(std::memory_order_relaxed) - 1,
                            std::memory_order_relaxed);
  }

  Task<void> Run();
  // True once Run ended to park the connection: it then lives on without
  // a coroutine until its socket may be read.
  bool parked() const { return parked_; }
  // Starts serving a parked connection again.
  static void Unpark(IoWaiter& waiter);
  // Runs `connection` on a new coroutine now, up to its first wait (it may
  // end before this returns).
  static void StartCoroutine(std::unique_ptr<Connection> connection);
  // LiveConnection::end: destroys the coroutine, whose frame holds the
  // connection, or the parked connection itself.
  static void End(LiveConnection* self);
  // A connection's life up to its end or its next parking: the coroutine's
  // frame holds the connection, so ending or destroying the coroutine frees
  // it, unless it was parked.
  static Task<void> ServeConnection(std::unique_ptr<Connection> connection);

 private:
  IoWaiter& waiter() { return *this; }
  std::string_view peer() const { return std::string_view(peer_.text, peer_.length); }
  bool HasOutput() const { return ex_ != nullptr && ex_->outbox.HasOutput(); }
  // Gives the exchange back; what it still had to send is dropped.
  void GiveBackExchange() {
    if (ex_ != nullptr) worker_.pool.Give(ex_);
    ex_ = nullptr;
  }

  HeadStatus ParseHead(Rejection* why) {
    if (headRefused_) {
      *why = Rejection::kHeaderTooLarge;
      return HeadStatus::kRejected;
    }
    return ex_->parser.Parse(ex_->in.data(), worker_.config.maxHeaderBytes, &ex_->head, why);
  }
  IoStatus Read();
  bool RefuseLargerHead();
  IoStatus Send() {
    return ex_ != nullptr ? ex_->outbox.Send(fd_, !worker_.sigpipeIgnored) : IoStatus::kDone;
  }
  Task<IoStatus> FinishSending(IoStatus io);
  Task<bool> SendAll();
  Task<bool> DiscardBody(BodyState* body);
  Task<void> Linger();
  Task<HeadStatus> ReadHead(Rejection* why);
  Task<bool> Answer(BodyState* body);
  void PlanBody(const ParsedHead& head, BodyState* body);
  void FeedChunked(BodyState* body);
  bool CallHandler();
  void LogPanic(std::string_view what);

  Worker& worker_;
  int fd_;
  // The last read left the socket empty and the coroutine has not been
  // suspended since, so any later bytes will wake a read wait: the next read
  // would only say "try again".
  bool drained_ = false;
  // The head's buffer could not grow: the head is refused as too large.
  bool headRefused_ = false;
  bool parked_ = false;
  std::coroutine_handle<> coroutine_;  // none while parked
  PeerText peer_;
  Exchange* ex_ = nullptr;  // held only while something is buffered
  int inARow_ = 0;          // requests answered since the coroutine last waited
};

IoStatus Connection::Read() {
  if (ex_ == nullptr) ex_ = worker_.pool.Take();
  if (headRefused_) return IoStatus::kDone;  // refused while it waited
  std::span<char> space = ex_->in.Space(worker_.maxBuffer);
  if (space.empty() && RefuseLargerHead()) space = ex_->in.Space(worker_.maxBuffer);
  if (space.empty()) {
    // The buffer may not grow (the parser refuses a head before it is full
    // at the largest size): the heads of all connections hold as much
    // memory as they may, or the system has none. This head is refused as
    // too large, and what it held is given back at once.
    ex_->in.Trim();
    headRefused_ = true;
    return IoStatus::kDone;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
    if (n > 0) {
      ex_->in.Commit(static_cast<size_t>(n));
      drained_ = static_cast<size_t>(n) < space.size();
      return IoStatus::kDone;
    }
    if (n == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      drained_ = true;
      return IoStatus::kAgain;
    }
    return IoStatus::kClosed;
  }
}

// When this head may not grow, a larger unfinished head of the same worker
// gives way: the one holding the most is refused as too large (its memory
// given back now; it answers 431 once it runs) and true is returned. So a
// head of ordinary size still gets through while a few large ones hold the
// memory. False when no head of this worker holds more than this one would.
bool Connection::RefuseLargerHead() {
  size_t wanted = std::min(ex_->in.capacity() * 2, worker_.maxBuffer);
  Connection* largest = nullptr;
  for (LiveConnection* l = worker_.live; l != nullptr; l = l->next) {
    auto* c = static_cast<Connection*>(l);
    if (c == this || c->ex_ == nullptr || c->headRefused_ || !c->ex_->parser.midHead()) continue;
    if (c->ex_->in.capacity() > wanted &&
        (largest == nullptr || c->ex_->in.capacity() > largest->ex_->in.capacity())) {
      largest = c;
    }
  }
  if (largest == nullptr) return false;
  largest->ex_->in.Trim();
  largest->headRefused_ = true;
  // Its read wait ends: the socket reports the end of input from now on.
  ::shutdown(largest->fd_, SHUT_RD);
  return true;
}

// Sends what Send() could not (`io`: how it stopped), waiting for the socket
// to take more, or first letting the others of the thread run.
Task<IoStatus> Connection::FinishSending(IoStatus io) {
  while (io == IoStatus::kAgain || io == IoStatus::kYield) {
    if (io == IoStatus::kYield) {
      co_await worker_.loop.Yield();
    } else {
      bool writable = co_await worker_.loop.Writable(waiter());
      if (!writable) co_return IoStatus::kClosed;
    }
    drained_ = false;
    io = Send();
  }
  co_return io;
}

Task<bool> Connection::SendAll() {
  IoStatus io = Send();
  if (io == IoStatus::kAgain || io == IoStatus::kYield) io = co_await FinishSending(io);
  co_return io == IoStatus::kDone;
}

// Reads and drops the rest of a request body, sending the answers first.
// Returns false when the connection must end.
Task<bool> Connection::DiscardBody(BodyState* body) {
  for (;;) {
    if (!ex_->in.empty()) {
      if (body->lengthLeft > 0) {
        int64_t take = std::min<int64_t>(body->lengthLeft, static_cast<int64_t>(ex_->in.size()));
        ex_->in.Consume(static_cast<size_t>(take));
        body->lengthLeft -= take;
      } else if (body->chunked) {
        FeedChunked(body);
        if (!body->readable) {
          co_await Linger();
          co_return false;
        }
      }
    }
    if (body->lengthLeft == 0 && !body->chunked) co_return true;

    if (!co_await SendAll()) co_return false;
    IoStatus io = drained_ ? IoStatus::kAgain : Read();
    if (io == IoStatus::kClosed) co_return false;
    if (io == IoStatus::kDone) continue;
    bool ok = co_await worker_.loop.Readable(waiter());
    drained_ = false;
    if (!ok) co_return false;
  }
}

// Ends the connection gently: no more output, then read what the peer still
// sends until it closes (or sends too much), so that closing with unread
// input does not reset the connection before the peer has read the answer.
Task<void> Connection::Linger() {
  ::shutdown(fd_, SHUT_WR);
  GiveBackExchange();
  // Lingering input is dropped, so every connection of the thread can share
  // one scratch buffer.
  static thread_local char scratch[16 * 1024];
  int64_t left = kMaxLingerBytes;
  for (;;) {
    ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
    if (n > 0) {
      left -= n;
      if (left <= 0) co_return;
      continue;
    }
    if (n == 0) co_return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return;
    if (!co_await worker_.loop.Readable(waiter())) co_return;
  }
}

void Connection::FeedChunked(BodyState* body) {
  size_t consumed = 0;
  int64_t data = 0;
  ChunkedDecoder::Status status = ex_->chunked.Feed(ex_->in.data(), &consumed, &data);
  ex_->in.Consume(consumed);
  body->chunkedBytes += static_cast<int64_t>(consumed);
  body->chunkedData += data;
  // The bound holds for the data, as for a Content-Length body, and a chunk
  // size that announces data past it ends reading as a Content-Length over
  // it does, whether or not the data has arrived. The framing around the
  // data may take as much again, and the trailers.
  bool tooLarge = ex_->chunked.announced() > body->bound ||
                  body->chunkedBytes - body->chunkedData >
                      body->bound + static_cast<int64_t>(ChunkedDecoder::kMaxTrailerBytes);
  if (status == ChunkedDecoder::Status::kError || tooLarge) {
    body->chunked = false;
    body->readable = false;
  } else if (status == ChunkedDecoder::Status::kDone) {
    body->chunked = false;
  }
}

// Takes the buffered part of the body now and decides whether the rest can
// be read past after the answer.
void Connection::PlanBody(const ParsedHead& head, BodyState* body) {
  body->bound = head.optionsStar ? kMaxOptionsBody : kMaxDiscardedBody;
  if (head.body == BodyKind::kLength) {
    int64_t take = std::min<int64_t>(head.bodyLength, static_cast<int64_t>(ex_->in.size()));
    ex_->in.Consume(static_cast<size_t>(take));
    body->lengthLeft = head.bodyLength - take;
    // A client that asked to continue may never send the body, or send it
    // anyway: with the answer sent first, what follows cannot be framed.
    if (head.bodyLength > body->bound || (body->lengthLeft > 0 && head.expectContinue)) {
      body->readable = false;
      body->lengthLeft = 0;
    }
  } else if (head.body == BodyKind::kChunked) {
    ex_->chunked.Reset();
    body->chunked = true;
    FeedChunked(body);
    if (body->chunked && head.expectContinue) {
      body->chunked = false;
      body->readable = false;
    }
  }
}

bool Connection::CallHandler() {
  try {
    worker_.config.handler->ServeHttp(ex_->head.request, ex_->response);
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind on
  } catch (const std::exception& e) {
    LogPanic(e.what());
  } catch (...) {
    LogPanic("unknown exception");
  }
  return false;
}

void Connection::LogPanic(std::string_view what) {
  if (!worker_.config.errorLog) return;
  std::string message = "http: panic serving ";
  message += peer();
  message += ": ";
  message += what;
  message += '\n';
  AppendStackTrace(message, 1);
  worker_.config.errorLog(message);
}

// Waits for a complete request head, sending the answers already made
// before any wait. kIncomplete: the connection is to end (the peer closed,
// after the answers it was owed were sent, or the connection failed).
Task<HeadStatus> Connection::ReadHead(Rejection* why) {
  // A client that keeps the pipeline full must not hold the thread from
  // the other connections: let them run now and then.
  if (++inARow_ > kMaxRequestsInARow) {
    if (!co_await SendAll()) co_return HeadStatus::kIncomplete;
    co_await worker_.loop.Yield();
    drained_ = false;
    inARow_ = 0;
  }
  HeadStatus status = HeadStatus::kIncomplete;
  if (ex_ != nullptr && !ex_->in.empty()) status = ParseHead(why);
  while (status == HeadStatus::kIncomplete) {
    IoStatus io = drained_ ? IoStatus::kAgain : Read();
    if (io == IoStatus::kClosed) {
      // The peer may close its side after its last request: the answers
      // it is owed still go out.
      if (HasOutput()) co_await SendAll();
      co_return HeadStatus::kIncomplete;
    }
    if (io == IoStatus::kDone) {
      status = ParseHead(why);
      continue;
    }
    // Nothing to read now. Answers already made leave before the wait, at
    // the end of the loop round: the answers of every connection served in
    // the round then go out one after another, and a client that waits on
    // several of them is woken once for the lot rather than once for each.
    if (HasOutput()) {
      co_await worker_.loop.Yield();
      io = Send();
      if (io == IoStatus::kAgain || io == IoStatus::kYield) io = co_await FinishSending(io);
      if (io == IoStatus::kClosed) co_return HeadStatus::kIncomplete;
      if (!drained_) continue;
    }
    // An idle connection keeps no buffers, and no coroutine frames either
    // while nothing of a request has come: it is parked until the socket
    // may be read, and served by a new coroutine then.
    if (ex_ != nullptr && ex_->in.empty()) GiveBackExchange();
    inARow_ = 0;
    if (ex_ == nullptr && worker_.loop.Park(waiter(), &Connection::Unpark)) {
      parked_ = true;
      co_return HeadStatus::kIncomplete;
    }
    bool ok = co_await worker_.loop.Readable(waiter());
    drained_ = false;
    if (!ok) co_return HeadStatus::kIncomplete;
  }
  co_return status;
}

// Answers the request whose head was read: takes what came of its body
// (the rest is left in *body), calls the handler and queues the answer,
// sending its body before returning when it is not all in the buffer. Returns false when the
// connection is to end.
Task<bool> Connection::Answer(BodyState* body) {
  ParsedHead& head = ex_->head;
  head.request.peer = peer();
  ex_->in.Consume(head.headLength);
  PlanBody(head, body);
  const Request& request = head.request;
  bool keepAlive = head.keepAlive && !head.closeAfter && request.major == 1 && body->readable;
  ServerResponse& response = ex_->response;
  response.Start(request.major == 1 && request.minor == 0, request.method == "HEAD", keepAlive);
  if (!head.optionsStar && !CallHandler()) {
    // No answer for this request; those before it still go out.
    co_await SendAll();
    co_return false;
  }
  bool close = response.Finish(ex_->outbox.buffer());
  Outbox& outbox = ex_->outbox;
  // A small file is read by the worker's ring with those of the other
  // requests of the round; the answer is complete, and logged, once it has.
  // The last answer of a connection does not wait for the round: its
  // client waits for it to open the next connection.
  if (outbox.TakeOver(response.outgoing(), close ? nullptr : worker_.files.get())) close = true;
  if (outbox.reading() && co_await outbox.ReadFinished()) close = true;

  if (close) {
    // The peer may still be sending when it expected the connection to
    // stay, or sent more than was read.
    bool peerMaySend = head.keepAlive || !body->readable || body->lengthLeft > 0 || body->chunked ||
                       !ex_->in.empty() || !drained_;
    if (co_await SendAll() && peerMaySend) co_await Linger();
    co_return false;
  }
  // The answer's own body leaves before the next handler runs; answers in
  // the buffer alone may wait for those of the requests after them.
  if (ex_->outbox.FlushDue()) co_return co_await SendAll();
  co_return true;
}

// Request after request: read its head, answer it, skip the rest of its
// body, until either side ends the connection.
Task<void> Connection::Run() {
  for (;;) {
    Rejection why = Rejection::kNone;
    HeadStatus status = co_await ReadHead(&why);
    if (status == HeadStatus::kIncomplete) co_return;
    if (status == HeadStatus::kRejected) {
      // The parser's own answer, and the end of the connection.
      AppendRejection(ex_->outbox.buffer(), why);
      if (co_await SendAll()) co_await Linger();
      co_return;
    }
    BodyState body;
    if (!co_await Answer(&body)) co_return;
    if (body.lengthLeft > 0 || body.chunked) {
      if (!co_await DiscardBody(&body)) co_return;
    }
  }
}

Task<void> Connection::ServeConnection(std::unique_ptr<Connection> connection) {
  co_await connection->Run();
  if (connection->parked()) {
    connection->coroutine_ = {};
    connection.release();  // the worker's list holds it
  }
}

void Connection::StartCoroutine(std::unique_ptr<Connection> connection) {
  Connection* c = connection.get();
  c->coroutine_ = ServeConnection(std::move(connection)).Detach();
  c->coroutine_.resume();
}

void Connection::Unpark(IoWaiter& waiter) {
  auto& c = static_cast<Connection&>(waiter);
  c.parked_ = false;
  c.drained_ = false;
  StartCoroutine(std::unique_ptr<Connection>(&c));
}

void Connection::End(LiveConnection* self) {
  auto* c = static_cast<Connection*>(self);
  if (c->coroutine_) {
    c->coroutine_.destroy();
  } else {
    delete c;
  }
}

}  // namespace

void StartConnection(Worker& worker, UniqueFd fd, const sockaddr_storage& peer) {
  PeerText text;
  text.length = FormatSockaddr(reinterpret_cast<const sockaddr*>(&peer), text.text);
  // The coroutine owns the connection and frees it when it ends; it runs
  // now, up to its first wait (a request already in the socket may be
  // answered, and the connection closed, before this returns).
  Connection::StartCoroutine(std::make_unique<Connection>(worker, std::move(fd), text));
}

}  // namespace porch::http
