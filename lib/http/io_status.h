// IoStatus: the result of one non-blocking step on a connection's socket,
// a read of the request or a send of the answers (Outbox::Send).
#pragma once

namespace porch::http {

enum class IoStatus {
  kDone,    // bytes moved; for sending: nothing is left to send
  kAgain,   // the socket is not ready: wait until it is
  kYield,   // a large file sent its most for one call: let the other
            // connections of the thread run, then send on
  kClosed,  // the peer went away, the connection failed, or the answer
            // cannot be completed: the connection must end
};

}  // namespace porch::http
