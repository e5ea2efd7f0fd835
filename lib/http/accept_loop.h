// The accept loop of one worker: a task on its event loop that takes new
// connections from the shared listening socket and places them, through
// AcceptTarget (the WorkerPool).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <coroutine>
#include <cstddef>

#include "lib/base/error.h"
#include "lib/base/fd.h"
#include "lib/http/handler.h"
#include "lib/http/listener.h"
#include "lib/http/task.h"
#include "lib/http/worker.h"

namespace porch::http {

// What the accept loops of all workers share.
struct AcceptShared {
  AcceptShared(Listener& listener, const ServerConfig& config, bool listenerHasOptions)
      : listener(listener), config(config), listenerHasOptions(listenerHasOptions) {}

  Listener& listener;
  const ServerConfig& config;
  // The connection options could be set on the listening socket, so
  // accepted sockets may come with them (each worker checks its first).
  const bool listenerHasOptions;
  // Set while one accept loop waits out temporary failures with the
  // back-off; the others leave the retries to it, so that the error log
  // shows one sequence of waits and the pending connections are still taken
  // when the others' wake-ups are spent on failed attempts.
  std::atomic<bool> backingOff{false};
  // Set by the first loop that meets a failure that is not temporary, which
  // also writes `result` and stops every worker.
  std::atomic<bool> failed{false};
  Error result;
};

// What an accept loop needs of the workers it belongs to (the WorkerPool
// says what each call does).
class AcceptTarget {
 public:
  virtual AcceptShared& shared() = 0;
  virtual Worker& worker(size_t i) = 0;
  virtual void Place(size_t self, UniqueFd fd, const sockaddr_storage& peer) = 0;
  virtual void Fail(Error error) = 0;

 protected:
  ~AcceptTarget() = default;
};

// Worker `self`'s accept loop: takes every pending connection, waits for
// the listening socket when there are none (one sleeping worker is woken
// per new connection), and waits out temporary failures with the back-off
// (logged), unless another worker already does. A failure that is not
// temporary ends accepting on every worker (WorkerPool::Fail). Clears
// *handle as it ends. Runs on worker `self`'s thread.
Task<void> AcceptConnections(AcceptTarget& pool, size_t self, std::coroutine_handle<>* handle);

}  // namespace porch::http
