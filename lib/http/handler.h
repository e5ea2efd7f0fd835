// Handler: what the server calls for each request; ServerConfig: what a
// server is started with. A leaf of lib/http, so that the server and its
// connections both read it without including each other.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/head_memory.h"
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
  // outlive RunServer; it may be shared with other servers. Null: the server
  // has one of its own, of HeadMemory::DefaultLimit() (a sixteenth of
  // physical memory and at least 64 MiB).
  HeadMemory* headMemory = nullptr;
  // Worker threads; 0 means one per CPU the process may run on.
  int workers = 0;
  // Called once, on the thread that called RunServer, when every worker thread
  // has started and been placed on its CPU and before any connection is
  // accepted (the process restricts itself here). A failure ends RunServer with
  // that error, without accepting.
  std::function<Error()> beforeAccepting;
};

}  // namespace porch::http
