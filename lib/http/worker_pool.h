// WorkerPool: the event loops of a server, one per worker thread, and what
// their accept loops share.
//
// The first worker runs on the thread that calls RunServer, the others on
// threads of their own. Every worker accepts connections on the shared
// listening socket itself (accept_loop.h), so a new connection reaches a
// worker without passing through another thread; only when the worker that
// accepted it serves many more connections than a sleeping one is it
// handed over, through that one's HandoffRing. Start and RunFirst are
// called once, on the thread that made the pool; Fail from any thread;
// Place on the accepting worker's thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <coroutine>
#include <memory>
#include <thread>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fd.h"
#include "lib/http/connection.h"
#include "lib/http/event_loop.h"
#include "lib/http/handler.h"
#include "lib/http/handoff_ring.h"
#include "lib/http/head_memory.h"
#include "lib/http/listener.h"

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

class WorkerPool {
 public:
  // `count` workers serving connections from `listener`. Throws what making
  // an event loop throws (std::system_error) and std::bad_alloc.
  WorkerPool(Listener& listener, const ServerConfig& config, bool listenerHasOptions, int count);
  // Stops the workers, joins their threads, and closes the connections
  // still on their way to one.
  ~WorkerPool();

  // Starts the threads of all but the first worker; each waits, once on its
  // CPU, until RunFirst lets the workers accept. On failure
  // (std::system_error) the destructor stops those already running. With
  // `pin`, worker i stays on the i-th CPU the process may use.
  void Start(bool pin);

  // Once every worker is on its CPU, runs the config's beforeAccepting;
  // then runs the first worker's loop, with its accept loop, on the calling
  // thread until the workers are stopped, and returns how accepting ended.
  Error RunFirst();

  EventLoop& loop(size_t i) { return workers_[i]->worker.loop; }
  Worker& worker(size_t i) { return workers_[i]->worker; }
  AcceptShared& shared() { return shared_; }

  // Ends accepting for good with `error` (the first call wins) and stops
  // every worker. Any thread.
  void Fail(Error error);

  // Starts serving the connection `fd`, just accepted by worker `self`,
  // on that worker; or, when that worker serves many more connections than
  // the least loaded one and that one sleeps, hands it over and wakes it,
  // so that connections opened while workers are idle end up spread
  // evenly. A busy worker is not given connections: while every worker is
  // busy, each of them is told of new connections and takes its share, and
  // with short connections a hand-off would mostly move a connection that
  // is about to end.
  // Called on worker `self`'s thread.
  void Place(size_t self, UniqueFd fd, const sockaddr_storage& peer);

 private:
  struct Slot final : EventSource {
    Slot(const ServerConfig& config, bool sigpipeIgnored, HeadMemory& headMemory)
        : worker(config, sigpipeIgnored, headMemory) {}

    // Runs the loop until it is stopped. Running out of memory in a round
    // ends the process (std::terminate): the round cannot be resumed half
    // done.
    void Run() noexcept { worker.loop.Run(*this); }

    // On the worker's thread, once a round: starts every connection waiting
    // in the ring. The ring's tail is read with sequential consistency, after
    // the loop announced that it may sleep, so a connection pushed after
    // this look finds the announcement and wakes the loop.
    bool Poll() override;

    Worker worker;
    std::thread thread;
    HandoffRing handoff;
    // The worker's accept loop while it runs (it clears this as it ends).
    std::coroutine_handle<> accepting;
  };

  void StartAccepting(size_t i);
  void Stop();
  // Lets the waiting workers accept (`serve`) or end without serving; only
  // the first call counts.
  void OpenGate(bool serve);
  void Join();

  // Starts serving `fd` on `worker`, or closes it when its options cannot
  // be set. Running out of memory here ends the process (std::terminate):
  // the accept loops and the worker rounds that call this cannot go on
  // half done.
  static void Begin(Worker& worker, UniqueFd fd, const sockaddr_storage& peer) noexcept;

  // The heads of every worker's connections grow within it unless the
  // config brings one; declared before the workers, which use it until
  // they are gone.
  HeadMemory ownHeadMemory_;
  AcceptShared shared_;
  std::vector<std::unique_ptr<Slot>> workers_;
  bool pin_ = false;
  // The workers other than the first that are on their CPUs, and whether
  // they may accept yet.
  static constexpr int kGateClosed = 0;
  static constexpr int kGateOpen = 1;
  static constexpr int kGateShut = 2;
  std::atomic<int> ready_{0};
  std::atomic<int> gate_{kGateClosed};
};

}  // namespace porch::http
