#include "lib/http/accept_loop.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "lib/base/errno_text.h"
#include "lib/base/timefmt.h"
#include "lib/http/connection_options.h"
#include "lib/http/worker_pool.h"

namespace porch::http {
namespace {

constexpr int64_t kFirstAcceptDelay = 5'000'000;    // 5ms
constexpr int64_t kMaxAcceptDelay = 1'000'000'000;  // 1s
// Connections accepted before the accept loop lets the rest of its worker's
// round run.
constexpr int kMaxAcceptsInARow = 64;

// Accept failures that pass: the call was interrupted or timed out, file
// descriptors or kernel memory ran out for now, or the connection failed
// before it was taken (Linux reports the pending connection's network errors
// from accept, to be retried).
bool IsTemporary(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// "accept tcp [::]:5000: accept4: too many open files"
std::string AcceptErrorText(const Listener& listener, int err) {
  std::string text = "accept ";
  text += listener.network();
  text += ' ';
  text += listener.localAddress();
  text += ": accept4: ";
  AppendErrnoText(text, err);
  return text;
}

// Clears the handle it points to when the coroutine that holds it ends.
struct ClearOnExit {
  std::coroutine_handle<>* handle;
  ~ClearOnExit() { *handle = {}; }
};

}  // namespace

Task<void> AcceptConnections(WorkerPool& pool, size_t self, std::coroutine_handle<>* handle) {
  ClearOnExit clear{handle};
  AcceptShared& shared = pool.shared();
  EventLoop& loop = pool.loop(self);
  Worker& worker = pool.worker(self);
  const Listener& listener = shared.listener;
  IoWaiter waiter;
  waiter.fd = listener.fd();
  waiter.shared = true;
  // Options set on the listening socket are copied into every accepted one
  // (Linux does so for no-delay and keep-alive); this worker's first
  // connection shows whether that holds here, else each connection sets its
  // own.
  bool checkInherited = shared.listenerHasOptions;
  int64_t delay = 0;  // non-zero while this loop leads the back-off
  int inARow = 0;
  for (;;) {
    if (shared.failed.load(std::memory_order_relaxed)) co_return;
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    UniqueFd fd(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    int err = fd.valid() ? 0 : errno;
    if (delay != 0 && (fd.valid() || err == EAGAIN || err == EWOULDBLOCK)) {
      // Accepting works again (or another worker took what was pending):
      // the next failure waits 5ms again.
      delay = 0;
      shared.backingOff.store(false, std::memory_order_release);
    }
    if (fd.valid()) {
      if (checkInherited) {
        worker.optionsInherited = HasConnectionOptions(fd.get());
        checkInherited = false;
      }
      pool.Place(self, std::move(fd), peer);
      // A burst of connections must not hold up the worker's own.
      if (++inARow == kMaxAcceptsInARow) {
        inARow = 0;
        co_await loop.Yield();
      }
      continue;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      inARow = 0;
      bool watched = co_await loop.Readable(waiter);
      if (watched) continue;
      err = errno;  // epoll refused the listening socket
    }
    if (!IsTemporary(err)) {
      pool.Fail(Error::Plain(AcceptErrorText(listener, err)));
      co_return;
    }
    if (delay == 0 && shared.backingOff.exchange(true, std::memory_order_acq_rel)) {
      // Another worker waits out the failures and retries on its own clock;
      // this one tries again when the next connection comes.
      inARow = 0;
      bool watched = co_await loop.Readable(waiter);
      if (!watched) co_await loop.Sleep(kMaxAcceptDelay);
      continue;
    }
    delay = delay == 0 ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
    if (shared.config.errorLog) {
      std::string message = "http: Accept error: ";
      message += AcceptErrorText(listener, err);
      message += "; retrying in ";
      AppendDuration(message, delay);
      shared.config.errorLog(message);
    }
    co_await loop.Sleep(delay);
  }
}

}  // namespace porch::http
