// EventLoop: one worker thread's epoll loop, resuming the coroutines that
// wait on it.
//
// Each worker thread owns one EventLoop and is the only thread that runs and
// awaits it; Wake and Stop may be called from any thread. A socket joins
// epoll lazily, edge-triggered for both directions, the first time a
// coroutine waits on it, and leaves when its descriptor is closed: a
// connection answered without ever waiting costs no epoll call at all.
//
// At most one coroutine waits on an IoWaiter at a time. A coroutine tries its
// read or write first and waits only when the socket said "try again"; an
// edge that arrives while nobody waits is remembered, so the next wait in
// that direction returns at once and the coroutine tries again.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <vector>

namespace porch::http {

struct IoWaiter;
// Starts serving a parked socket again (see EventLoop::Park).
using ParkedReader = void (*)(IoWaiter& waiter);

struct IoWaiter {
  int fd = -1;
  // For a listening socket that several loops watch: it joins epoll for
  // reading only, and a new connection wakes one sleeping loop rather than
  // all of them (EPOLLEXCLUSIVE). Loops that are busy may see it too.
  bool shared = false;
  bool registered = false;
  bool readable = false;  // an edge came while no reader waited
  bool writable = false;
  // The peer ended its side (or the connection failed): every later read
  // wait returns at once, since the end of input is never reported again
  // and may still be unread behind the last bytes.
  bool readEnded = false;
  bool failed = false;  // the connection failed: write waits return at once
  std::coroutine_handle<> reader;
  std::coroutine_handle<> writer;
  // Set while the socket is parked: called in place of resuming a reader.
  ParkedReader parked = nullptr;
};

// What the loop asks for new work once a round, just before it would sleep.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Starts whatever is waiting; returns true when it found anything. Work
  // that arrives after the check must call the loop's Wake.
  virtual bool Poll() = 0;
};

// Work the coroutines of a round leave to be done in one go: the loop runs
// it at the start of the next round, before the coroutines made ready run,
// and does not sleep while any is pending.
class RoundWork {
 public:
  virtual ~RoundWork() = default;
  virtual bool Pending() const = 0;
  virtual void Run() = 0;
};

class EventLoop {
 public:
  // Throws std::system_error when epoll or eventfd cannot be had.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs rounds on the calling thread until Stop: the round work left by
  // the last one, the coroutines made ready, then `source`, then the socket
  // events (sleeping for them when there is nothing else to do).
  void Run(EventSource& source);
  // The round work of this loop (none by default). REQUIRES: the loop does
  // not run.
  void SetRoundWork(RoundWork* work) { work_ = work; }
  // Ends Run after its current round. Any thread.
  void Stop();
  // True while the loop sleeps or is about to (a hint: it may change at
  // once). Any thread.
  bool Sleeping() const { return sleeping_.load(std::memory_order_relaxed); }
  // Wakes the loop if it sleeps or is about to. Any thread; cheap when the
  // loop is busy.
  void Wake() {
    if (sleeping_.exchange(false, std::memory_order_seq_cst)) Signal();
  }

  class IoAwaiter {
   public:
    IoAwaiter(EventLoop& loop, IoWaiter& waiter, bool write)
        : loop_(loop), waiter_(waiter), write_(write) {}
    bool await_ready();
    void await_suspend(std::coroutine_handle<> self) {
      (write_ ? waiter_.writer : waiter_.reader) = self;
    }
    // False when the socket cannot be watched (epoll refused it).
    bool await_resume() const { return ok_; }

   private:
    EventLoop& loop_;
    IoWaiter& waiter_;
    bool write_;
    bool ok_ = true;
  };
  // Parks w.fd: no coroutine waits on it, and once it may be read (or has
  // failed or hung up) the loop calls `resume`, which must start serving it
  // again. An idle socket then holds no coroutine frame. Returns false, with
  // nothing parked, when the socket may be read already (an edge came since
  // the last read wait) or cannot be watched; the caller then reads again
  // or waits as usual. REQUIRES: no coroutine waits to read w.
  bool Park(IoWaiter& waiter, ParkedReader resume);
  // co_await Readable(w): resumes once w.fd may be read (or has failed or
  // hung up); yields false when it cannot be watched.
  IoAwaiter Readable(IoWaiter& waiter) { return IoAwaiter(*this, waiter, false); }
  IoAwaiter Writable(IoWaiter& waiter) { return IoAwaiter(*this, waiter, true); }

  struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> self) { loop.ready_.push_back(self); }
    void await_resume() const noexcept {}
    EventLoop& loop;
  };
  // co_await Yield(): resumes in the next round, after the others have run.
  YieldAwaiter Yield() { return YieldAwaiter{*this}; }

  struct SleepAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> self) { loop.AddTimer(nanos, self); }
    void await_resume() const noexcept {}
    EventLoop& loop;
    int64_t nanos;
  };
  // co_await Sleep(n): resumes in the first round at least n nanoseconds
  // from now (the loop wakes with millisecond precision). Meant for rare
  // waits; each costs a look through the pending ones per round.
  SleepAwaiter Sleep(int64_t nanos) { return SleepAwaiter{*this, nanos}; }

 private:
  struct Timer {
    int64_t deadline;  // CLOCK_MONOTONIC nanoseconds
    std::coroutine_handle<> coroutine;
  };
  void AddTimer(int64_t nanos, std::coroutine_handle<> coroutine);
  // Milliseconds epoll may wait for the earliest timer, -1 without timers;
  // resumes the timers that are due when `fire`.
  int RunTimers(bool fire);

  bool Register(IoWaiter& waiter);
  void Signal();

  int epoll_ = -1;
  int wake_ = -1;
  RoundWork* work_ = nullptr;
  std::vector<std::coroutine_handle<>> ready_;
  std::vector<Timer> timers_;
  std::atomic<bool> stopped_{false};
  alignas(64) std::atomic<bool> sleeping_{false};
};

}  // namespace porch::http
