// The HTTP/1.x server: the accept loops and the connections they serve on a
// Listener (listener.h).
//
// Serve serves each accepted connection on a coroutine of its own, on a pool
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

#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/head_memory.h"
#include "lib/http/listener.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace porch::http {

// Handles one request. Called on a worker thread, concurrently for different
// connections. An exception escaping it is logged as a panic and the
// connection is closed without an answer.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void ServeHttp(Request& request, Response& response) = 0;
};

struct ServerConfig {
  Handler* handler = nullptr;
  // Receives connection-level messages ("http: Accept error: ...",
  // "http: panic serving ..."); one message per call, no line feed needed.
  std::function<void(std::string_view)> errorLog;
  // Largest request head, plus 4096 bytes of slack.
  size_t maxHeaderBytes = 1 << 20;
  // The memory that all unfinished request heads together may hold beyond
  // the connections' first read buffers (head_memory.h); when a head would
  // pass it, a larger one or this one is answered 431 and closed. Must
  // outlive Serve; it may be shared with other servers. Null: the server
  // has one of its own, of HeadMemory::DefaultLimit() (a sixteenth of
  // physical memory and at least 64 MiB).
  HeadMemory* headMemory = nullptr;
  // Worker threads; 0 means one per CPU the process may run on.
  int workers = 0;
  // Called once, on the thread that called Serve, when every worker thread
  // has started and been placed on its CPU and before any connection is
  // accepted (the process restricts itself here). A failure ends Serve with
  // that error, without accepting.
  std::function<Error()> beforeAccepting;
};

// Serves connections from `listener` until accepting fails with an error
// that is not temporary, and returns that error. Temporary accept failures
// are logged and retried with a back-off of 5ms doubling to 1s. Running out
// of memory while serving ends the process (std::terminate).
Error Serve(Listener& listener, const ServerConfig& config);

}  // namespace porch::http
