// Test helper: an Outbox sending into one end of a local socket pair, and
// what comes out at the other end, so that tests see an answer's bytes as a
// peer would.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "lib/base/fd.h"
#include "lib/http/outbox.h"
#include "lib/http/server_response.h"

namespace porch::http {

struct SocketPair {
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      sender.Reset(fds[0]);
      peer.Reset(fds[1]);
    }
  }
  UniqueFd sender;
  UniqueFd peer;
};

// Sends all that `outbox` holds, reading as the peer, until it is done or
// fails; returns the bytes the peer got and sets *last to the final status.
inline std::string SendThrough(Outbox& outbox, IoStatus* last = nullptr) {
  SocketPair link;
  std::string got;
  char buf[65536];
  IoStatus status = IoStatus::kAgain;
  for (int i = 0; i < 1000000; ++i) {
    status = outbox.Send(link.sender.get(), true);
    ssize_t n;
    while ((n = ::recv(link.peer.get(), buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
    if (status == IoStatus::kDone || status == IoStatus::kClosed) break;
  }
  if (last != nullptr) *last = status;
  return got;
}

// What `response` puts on the wire once the handler has returned: *close
// as the outbox says, *copied when nothing of it was left to send after
// its head's buffer.
// Finishes `response` into `outbox` as a connection does; returns true when
// the connection must close after it.
// With `ring`, a small file is left to it to read, as a connection's worker
// does (the ring is not run here).
inline bool FinishInto(ServerResponse& response, Outbox& outbox, FileRing* ring = nullptr) {
  bool close = response.Finish(outbox.buffer());
  return outbox.TakeOver(response.outgoing(), ring) || close;
}

inline std::string WireOf(ServerResponse& response, bool* close = nullptr, bool* copied = nullptr) {
  Outbox outbox;
  bool c = FinishInto(response, outbox);
  if (close != nullptr) *close = c;
  if (copied != nullptr) *copied = !outbox.HasBody();
  return SendThrough(outbox);
}

}  // namespace porch::http
