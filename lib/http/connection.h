// Serving accepted connections on the worker threads.
//
// Each worker thread runs one event loop (an EventLoop driven by that thread
// alone) and serves every connection handed to it on a coroutine of its own,
// so nothing on the request path takes a lock. A connection reads a
// request, calls the handler synchronously on the worker thread, frames the
// response and sends it, and goes on with the next request until either side
// closes. There are no time limits: an idle connection waits for the peer
// for as long as TCP keep-alive finds it alive.
#pragma once

#include <sys/socket.h>

#include "lib/base/fd.h"
#include "lib/http/worker.h"

namespace porch::http {

// Starts serving the accepted connection `fd` (non-blocking) from `peer` on
// a coroutine that owns it until the connection closes. Must be called on
// the thread that runs worker.loop. Throws only std::bad_alloc.
void StartConnection(Worker& worker, UniqueFd fd, const sockaddr_storage& peer);

}  // namespace porch::http
