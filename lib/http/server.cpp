// Serve: the worker threads and the accept loop.

#include "lib/http/server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/errno_text.h"
#include "lib/base/timefmt.h"
#include "lib/http/connection.h"
#include "lib/http/event_loop.h"
#include "lib/http/task.h"

namespace porch::http {
namespace {

constexpr int64_t kFirstAcceptDelay = 5'000'000;    // 5ms
constexpr int64_t kMaxAcceptDelay = 1'000'000'000;  // 1s
// A worker may serve this many connections more than the least loaded one,
// plus one in kImbalanceShare of that one's count, and still keep a new one
// it accepts; past that, the new one goes to the least loaded worker if
// that one is idle.
constexpr int kMaxImbalance = 2;
constexpr int kImbalanceShare = 16;
// Connections accepted before the accept loop lets the rest of its worker's
// round run.
constexpr int kMaxAcceptsInARow = 64;

// The CPUs this process may run on, which may be fewer than the machine has.
int CpuCount() {
  for (size_t cpus = 1024; cpus <= 65536; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    size_t size = CPU_ALLOC_SIZE(cpus);
    int count = 0;
    if (sched_getaffinity(0, size, set) == 0) count = CPU_COUNT_S(size, set);
    int err = errno;
    CPU_FREE(set);
    if (count > 0) return count;
    if (err != EINVAL) break;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// Accept failures that pass: the call was interrupted or timed out, file
// descriptors or kernel memory ran out for now, or the connection failed
// before it was taken (Linux reports the pending connection's network errors
// from accept, to be retried).
bool IsTemporary(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// "accept tcp [::]:5000: accept4: too many open files"
std::string AcceptErrorText(const Listener& listener, int err) {
  std::string text = "accept ";
  text += listener.network();
  text += ' ';
  text += listener.localAddress();
  text += ": accept4: ";
  AppendErrnoText(text, err);
  return text;
}

// Keeps the calling thread on the n-th CPU of the process's affinity set.
// With one worker per CPU the scheduler then never moves a worker, with its
// connections' state warm in that CPU's cache, onto another worker's CPU.
// A failure leaves the thread where it was.
void PinToNthCpu(size_t n) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (n-- == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      return;
    }
  }
}

bool SigpipeIgnored() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  return current.sa_handler == SIG_IGN;
}

class WorkerPool;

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

Task<void> AcceptConnections(WorkerPool& pool, size_t self, std::coroutine_handle<>* handle);

// The event loops, one per worker; the first runs on the thread that calls
// Serve, the others on threads of their own. Every worker accepts
// connections on the shared listening socket itself, so a new connection
// reaches a worker without passing through another thread.
class WorkerPool {
 public:
  WorkerPool(Listener& listener, const ServerConfig& config, bool listenerHasOptions, int count)
      : ownHeadMemory_(config.headMemory != nullptr ? 0 : HeadMemory::DefaultLimit()),
        shared_(listener, config, listenerHasOptions) {
    HeadMemory& headMemory = config.headMemory != nullptr ? *config.headMemory : ownHeadMemory_;
    bool sigpipeIgnored = SigpipeIgnored();
    workers_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      workers_.push_back(std::make_unique<Slot>(config, sigpipeIgnored, headMemory));
    }
  }

  // Starts the threads of all but the first worker; each waits, once on its
  // CPU, until RunFirst lets the workers accept. On failure
  // (std::system_error) the destructor stops those already running. With
  // `pin`, worker i stays on the i-th CPU the process may use.
  void Start(bool pin) {
    pin_ = pin;
    for (size_t i = 1; i < workers_.size(); ++i) {
      Slot* slot = workers_[i].get();
      slot->thread = std::thread([this, slot, i, pin] {
        char name[16];
        snprintf(name, sizeof name, "http-%zu", i);
        pthread_setname_np(pthread_self(), name);
        if (pin) PinToNthCpu(i);
        ready_.fetch_add(1, std::memory_order_release);
        ready_.notify_all();
        gate_.wait(kGateClosed, std::memory_order_acquire);
        if (gate_.load(std::memory_order_acquire) != kGateOpen) return;
        StartAccepting(i);
        slot->Run();
      });
    }
  }

  // Once every worker is on its CPU, runs the config's beforeAccepting;
  // then runs the first worker's loop, with its accept loop, on the calling
  // thread until the workers are stopped, and returns how accepting ended.
  Error RunFirst() {
    if (pin_) PinToNthCpu(0);
    const int others = static_cast<int>(workers_.size()) - 1;
    for (int n; (n = ready_.load(std::memory_order_acquire)) != others;) {
      ready_.wait(n, std::memory_order_acquire);
    }
    if (shared_.config.beforeAccepting) {
      if (Error err = shared_.config.beforeAccepting(); !err.ok()) Fail(std::move(err));
    }
    bool serve = !shared_.failed.load(std::memory_order_acquire);
    OpenGate(serve);
    if (serve) {
      StartAccepting(0);
      workers_[0]->Run();
    }
    Stop();
    // Whichever worker saw the failure wrote it before it stopped the
    // loops; joining the threads makes that visible here.
    Join();
    return std::move(shared_.result);
  }

  EventLoop& loop(size_t i) { return workers_[i]->worker.loop; }
  Worker& worker(size_t i) { return workers_[i]->worker; }

  // Ends accepting for good with `error` (the first call wins) and stops
  // every worker. Any thread.
  void Fail(Error error) {
    if (shared_.failed.exchange(true, std::memory_order_acq_rel)) return;
    shared_.result = std::move(error);
    Stop();
  }

  ~WorkerPool() {
    OpenGate(false);
    Stop();
    Join();
    for (auto& slot : workers_) {
      // An accept loop still waiting ends with its frame.
      if (slot->accepting) slot->accepting.destroy();
      // Connections still in a ring close as they are dropped.
      UniqueFd fd;
      sockaddr_storage peer;
      while (slot->handoff.Pop(&fd, &peer)) fd.Reset();
    }
  }

  // Starts serving the connection `fd`, just accepted by worker `self`,
  // on that worker; or, when that worker serves many more connections than
  // the least loaded one and that one sleeps, hands it over and wakes it,
  // so that connections opened while workers are idle end up spread
  // evenly. A busy worker is not given connections: while every worker is
  // busy, each of them is told of new connections and takes its share, and
  // with short connections a hand-off would mostly move a connection that
  // is about to end.
  // Called on worker `self`'s thread.
  void Place(size_t self, UniqueFd fd, const sockaddr_storage& peer) {
    int mine = worker(self).liveCount.load(std::memory_order_relaxed);
    size_t least = self;
    int leastCount = mine;
    for (size_t i = 0; i < workers_.size(); ++i) {
      int count = worker(i).liveCount.load(std::memory_order_relaxed);
      if (count < leastCount) {
        least = i;
        leastCount = count;
      }
    }
    int bound = leastCount + kMaxImbalance + leastCount / kImbalanceShare;
    if (mine > bound && loop(least).Sleeping() && workers_[least]->handoff.Push(fd, peer)) {
      // If it woke up meanwhile, it finds the connection in its ring
      // without being told.
      loop(least).Wake();
      return;
    }
    Begin(worker(self), std::move(fd), peer);
  }

  AcceptShared& shared() { return shared_; }

 private:
  void StartAccepting(size_t i) {
    Slot& slot = *workers_[i];
    slot.accepting = AcceptConnections(*this, i, &slot.accepting).Detach();
    slot.accepting.resume();
  }
  void Stop() {
    for (auto& slot : workers_) slot->worker.loop.Stop();
  }
  // Lets the waiting workers accept (`serve`) or end without serving; only
  // the first call counts.
  void OpenGate(bool serve) {
    int closed = kGateClosed;
    if (gate_.compare_exchange_strong(closed, serve ? kGateOpen : kGateShut,
                                      std::memory_order_acq_rel)) {
      gate_.notify_all();
    }
  }
  void Join() {
    for (auto& slot : workers_) {
      if (slot->thread.joinable()) slot->thread.join();
    }
  }

  // Starts serving `fd` on `worker`, or closes it when its options cannot
  // be set. Running out of memory here ends the process (std::terminate):
  // the accept loops and the worker rounds that call this cannot go on
  // half done.
  static void Begin(Worker& worker, UniqueFd fd, const sockaddr_storage& peer) noexcept {
    if (!worker.optionsInherited && !SetConnectionOptions(fd.get())) return;
    StartConnection(worker, std::move(fd), peer);
  }

  // Accepted connections on their way from the workers that accepted them
  // to one other worker (the only consumer). Producers take turns with a
  // lock, taken only when a far busier worker hands a connection to this
  // one while it sleeps; the consumer takes none.
  class Handoff {
   public:
    // Moves `fd` into the ring; false, with `fd` left as it is, when the
    // ring is full.
    bool Push(UniqueFd& fd, const sockaddr_storage& peer) {
      std::lock_guard<std::mutex> lock(producers_);
      size_t tail = tail_.load(std::memory_order_relaxed);
      if (tail - head_.load(std::memory_order_acquire) == kSize) return false;
      Entry& e = entries_[tail % kSize];
      e.fd = std::move(fd);
      e.peer = peer;
      tail_.store(tail + 1, std::memory_order_seq_cst);
      return true;
    }
    bool Pop(UniqueFd* fd, sockaddr_storage* peer) {
      size_t head = head_.load(std::memory_order_relaxed);
      if (head == tail_.load(std::memory_order_seq_cst)) return false;
      Entry& e = entries_[head % kSize];
      *fd = std::move(e.fd);
      *peer = e.peer;
      head_.store(head + 1, std::memory_order_release);
      return true;
    }

   private:
    static constexpr size_t kSize = 256;
    struct Entry {
      UniqueFd fd;
      sockaddr_storage peer;
    };
    std::mutex producers_;
    alignas(64) std::atomic<size_t> head_{0};
    alignas(64) std::atomic<size_t> tail_{0};
    Entry entries_[kSize];
  };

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
    bool Poll() override {
      bool found = false;
      UniqueFd fd;
      sockaddr_storage peer;
      while (handoff.Pop(&fd, &peer)) {
        found = true;
        Begin(worker, std::move(fd), peer);
      }
      return found;
    }

    Worker worker;
    std::thread thread;
    Handoff handoff;
    // The worker's accept loop while it runs (it clears this as it ends).
    std::coroutine_handle<> accepting;
  };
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

// Clears the handle it points to when the coroutine that holds it ends.
struct ClearOnExit {
  std::coroutine_handle<>* handle;
  ~ClearOnExit() { *handle = {}; }
};

// Worker `self`'s accept loop, a task on its event loop: takes every pending
// connection, waits for the listening socket when there are none (one
// sleeping worker is woken per new connection), and waits out temporary
// failures with the back-off, unless another worker already does. A failure
// that is not temporary ends accepting on every worker.
Task<void> AcceptConnections(WorkerPool& pool, size_t self, std::coroutine_handle<>* handle) {
  ClearOnExit clear{handle};
  AcceptShared& shared = pool.shared();
  EventLoop& loop = pool.loop(self);
  Worker& worker = pool.worker(self);
  const Listener& listener = shared.listener;
  IoWaiter waiter;
  waiter.fd = listener.fd();
  waiter.shared = true;
  // Options set on the listening socket are copied into every accepted one
  // (Linux does so for no-delay and keep-alive); this worker's first
  // connection shows whether that holds here, else each connection sets its
  // own.
  bool checkInherited = shared.listenerHasOptions;
  int64_t delay = 0;  // non-zero while this loop leads the back-off
  int inARow = 0;
  for (;;) {
    if (shared.failed.load(std::memory_order_relaxed)) co_return;
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    UniqueFd fd(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    int err = fd.valid() ? 0 : errno;
    if (delay != 0 && (fd.valid() || err == EAGAIN || err == EWOULDBLOCK)) {
      // Accepting works again (or another worker took what was pending):
      // the next failure waits 5ms again.
      delay = 0;
      shared.backingOff.store(false, std::memory_order_release);
    }
    if (fd.valid()) {
      if (checkInherited) {
        worker.optionsInherited = HasConnectionOptions(fd.get());
        checkInherited = false;
      }
      pool.Place(self, std::move(fd), peer);
      // A burst of connections must not hold up the worker's own.
      if (++inARow == kMaxAcceptsInARow) {
        inARow = 0;
        co_await loop.Yield();
      }
      continue;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      inARow = 0;
      bool watched = co_await loop.Readable(waiter);
      if (watched) continue;
      err = errno;  // epoll refused the listening socket
    }
    if (!IsTemporary(err)) {
      pool.Fail(Error::Plain(AcceptErrorText(listener, err)));
      co_return;
    }
    if (delay == 0 && shared.backingOff.exchange(true, std::memory_order_acq_rel)) {
      // Another worker waits out the failures and retries on its own clock;
      // this one tries again when the next connection comes.
      inARow = 0;
      bool watched = co_await loop.Readable(waiter);
      if (!watched) co_await loop.Sleep(kMaxAcceptDelay);
      continue;
    }
    delay = delay == 0 ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
    if (shared.config.errorLog) {
      std::string message = "http: Accept error: ";
      message += AcceptErrorText(listener, err);
      message += "; retrying in ";
      AppendDuration(message, delay);
      shared.config.errorLog(message);
    }
    co_await loop.Sleep(delay);
  }
}

}  // namespace

Error Serve(Listener& listener, const ServerConfig& config) {
  if (config.handler == nullptr) return Error::Plain("http: no handler");
  int flags = fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    std::string text = "http: listener: ";
    AppendErrnoText(text, errno);
    return Error::Plain(std::move(text));
  }
  // Set once here, the options reach every accepted socket where Linux
  // copies them; each worker checks its first connection.
  bool listenerHasOptions = SetConnectionOptions(listener.fd());
  // This thread runs the first worker's loop, with its accept loop as one of
  // its tasks, until accepting fails for good.
  std::unique_ptr<WorkerPool> pool;
  try {
    int cpus = CpuCount();
    int count = config.workers > 0 ? config.workers : cpus;
    pool = std::make_unique<WorkerPool>(listener, config, listenerHasOptions, count);
    pool->Start(count == cpus && cpus > 1);
  } catch (const std::exception& e) {
    // The event loops could not get their descriptors, threads or memory.
    return Error::Plain(std::string("http: starting workers: ") + e.what());
  }
  return pool->RunFirst();
}

}  // namespace porch::http
