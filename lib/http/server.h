// The HTTP/1.x server: the accept loops and the connections they serve on a
// Listener (listener.h).
//
// RunServer serves each accepted connection on a coroutine of its own, on a pool
// of worker threads (one event loop per CPU the process may run on, no lock
// on the request path); the calling thread is the first of those workers.
// Every worker accepts on the listening socket itself, as a task on its
// event loop: a new connection wakes one sleeping worker and is served where
// it was accepted, unless that worker serves many more connections than an
// idle one, which is then handed it.
// Requests on one connection are answered one after another, in order;
// requests on different connections run concurrently. The server answers
// malformed requests itself; every other request goes to the Handler.
#pragma once

#include "lib/base/error.h"
#include "lib/http/handler.h"
#include "lib/http/listener.h"

namespace porch::http {

// Serves connections from `listener` until accepting fails with an error
// that is not temporary, and returns that error. Temporary accept failures
// are logged and retried with a back-off of 5ms doubling to 1s. Running out
// of memory while serving ends the process (std::terminate).
Error RunServer(Listener& listener, const ServerConfig& config);

}  // namespace porch::http
