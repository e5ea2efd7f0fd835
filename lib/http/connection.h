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

#include <atomic>
#include <coroutine>
#include <memory>

#include "lib/base/fd.h"
#include "lib/http/event_loop.h"
#include "lib/http/exchange.h"
#include "lib/http/file_ring.h"
#include "lib/http/handler.h"

namespace porch::http {

// A connection still being served, in its worker's list, so that a worker
// that is shut down can end the coroutines it still has.
struct LiveConnection {
  LiveConnection* prev = nullptr;
  LiveConnection* next = nullptr;
  std::coroutine_handle<> coroutine;
};

// What the connections of one worker thread share.
struct Worker {
  // Request heads grow within `headMemory`, shared with the other workers.
  Worker(const ServerConfig& config, bool sigpipeIgnored, HeadMemory& headMemory);
  // Ends the connections still served. REQUIRES: the loop no longer runs.
  ~Worker();

  const ServerConfig& config;
  // Largest read buffer: a head of the configured size plus its slack.
  const size_t maxBuffer;
  // When the process does not ignore SIGPIPE, sendfile(2) to a reset peer
  // must not raise it.
  const bool sigpipeIgnored;
  // Accepted sockets arrive with the connection options set; written by
  // the worker's own accept loop when it takes its first connection.
  bool optionsInherited = false;
  ExchangePool pool;
  EventLoop loop;
  // Reads and closes the small files of a round in one go; null where
  // io_uring is not offered, and the files are read with system calls.
  std::unique_ptr<FileRing> files;
  LiveConnection* live = nullptr;
  // How many connections the worker serves: written by the worker, read by
  // the other workers to spread new connections.
  std::atomic<int> liveCount{0};
};

// Starts serving the accepted connection `fd` (non-blocking) from `peer` on
// a coroutine that owns it until the connection closes. Must be called on
// the thread that runs worker.loop. Throws only std::bad_alloc.
void StartConnection(Worker& worker, UniqueFd fd, const sockaddr_storage& peer);

// Sets the options of an accepted connection: no-delay, keep-alive every 15
// seconds with 9 probes, and 180 seconds of silence before the first probe.
// Returns false when keep-alive cannot be switched on; the connection must
// then be closed unserved.
bool SetConnectionOptions(int fd);

// True when `fd` has every option SetConnectionOptions sets. Set on a
// listening socket, Linux copies them into each connection it accepts; the
// server checks that on its first connection and then leaves the accepted
// sockets as they come.
bool HasConnectionOptions(int fd);

}  // namespace porch::http
