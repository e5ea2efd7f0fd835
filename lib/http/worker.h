// Worker: what the connections of one worker thread share: its event loop,
// its pool of exchanges, its file ring, and the list of the connections it
// serves.
//
// Used by the worker's own thread only, except `liveCount`, which the other
// workers read to spread new connections.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <memory>

#include "lib/http/event_loop.h"
#include "lib/http/exchange.h"
#include "lib/http/file_ring.h"
#include "lib/http/handler.h"
#include "lib/http/head_memory.h"

namespace porch::http {

// A connection still being served, in its worker's list, so that a worker
// that is shut down can end the connections it still has.
struct LiveConnection {
  LiveConnection* prev = nullptr;
  LiveConnection* next = nullptr;
  // Frees the connection (and its coroutine, when it has one), which takes
  // it off the list.
  void (*end)(LiveConnection* self) = nullptr;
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

}  // namespace porch::http
