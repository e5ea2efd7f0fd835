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
// plus one in kImbalanceShare of that one's count, and still be handed new
// ones.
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
// connections' state warm in that CPU's cache, onto another worker's CPU;
// the accepting thread stays free to run wherever there is room. A failure
// leaves the thread where it was.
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

// The event loops, one per worker; the first runs on the thread that calls
// Serve, the others on threads of their own.
class WorkerPool {
 public:
  WorkerPool(const ServerConfig& config, int count)
      : ownHeadMemory_(config.headMemory != nullptr ? 0 : HeadMemory::DefaultLimit()) {
    HeadMemory& headMemory = config.headMemory != nullptr ? *config.headMemory : ownHeadMemory_;
    bool sigpipeIgnored = SigpipeIgnored();
    workers_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      workers_.push_back(std::make_unique<Slot>(config, sigpipeIgnored, headMemory));
    }
  }

  // Starts the threads of all but the first worker; on failure
  // (std::system_error) the destructor stops those already running. With
  // `pin`, worker i stays on the i-th CPU the process may use.
  void Start(bool pin) {
    pin_ = pin;
    for (size_t i = 1; i < workers_.size(); ++i) {
      Slot* slot = workers_[i].get();
      slot->thread = std::thread([slot, i, pin] {
        char name[16];
        snprintf(name, sizeof name, "http-%zu", i);
        pthread_setname_np(pthread_self(), name);
        if (pin) PinToNthCpu(i);
        slot->Run();
      });
    }
  }

  // Runs the first worker's loop on the calling thread until it is stopped.
  void RunFirst() {
    if (pin_) PinToNthCpu(0);
    workers_[0]->Run();
  }
  EventLoop& firstLoop() { return workers_[0]->worker.loop; }

  ~WorkerPool() {
    for (auto& slot : workers_) slot->worker.loop.Stop();
    for (auto& slot : workers_) {
      if (slot->thread.joinable()) slot->thread.join();
      // Connections still in a ring close as they are dropped.
      UniqueFd fd;
      sockaddr_storage peer;
      while (slot->handoff.Pop(&fd, &peer)) fd.Reset();
    }
  }

  // Hands the accepted connection `fd` to a worker, which owns it from then
  // on. A sleeping one comes
  // first: it answers at once, where a busy one would first finish its
  // round, and it takes work off the first worker, which also accepts. Else
  // round robin: the first worker (whose thread accepts) starts its share at
  // once; the others find theirs in their rings. Either way a worker that
  // serves many more connections than the least loaded one is passed over,
  // so that long-lived connections end up spread evenly; so is one whose
  // ring is full. When nobody else can take it, the first worker does.
  // Called on the first worker's thread only.
  void Dispatch(UniqueFd fd, const sockaddr_storage& peer) {
    size_t n = workers_.size();
    int least = workers_[0]->worker.liveCount.load(std::memory_order_relaxed);
    for (size_t i = 1; i < n; ++i) {
      least = std::min(least, workers_[i]->worker.liveCount.load(std::memory_order_relaxed));
    }
    int bound = least + kMaxImbalance + least / kImbalanceShare;
    auto fair = [&](size_t i) {
      return workers_[i]->worker.liveCount.load(std::memory_order_relaxed) <= bound;
    };
    for (size_t k = 0; k + 1 < n; ++k) {
      size_t i = 1 + (sleepScan_ + k) % (n - 1);
      Slot& slot = *workers_[i];
      if (slot.worker.loop.Sleeping() && fair(i) && slot.handoff.Push(fd, peer)) {
        sleepScan_ = i % (n - 1);
        slot.worker.loop.Wake();
        return;
      }
    }
    for (size_t tries = 0; tries < n; ++tries) {
      size_t i = next_;
      if (++next_ == n) next_ = 0;
      if (!fair(i)) continue;
      if (i == 0) break;
      Slot& slot = *workers_[i];
      if (slot.handoff.Push(fd, peer)) {
        // A busy worker finds the connection in its ring without being
        // told; only a sleeping one is woken.
        slot.worker.loop.Wake();
        return;
      }
    }
    Begin(workers_[0]->worker, std::move(fd), peer);
  }

  // Accepted sockets come with the connection options already (copied from
  // the listening socket): they need no system calls of their own.
  // REQUIRES: called before the first Dispatch.
  void SetOptionsInherited() {
    for (auto& slot : workers_) slot->worker.optionsInherited = true;
  }

 private:
  // Starts serving `fd` on `worker`, or closes it when its options cannot
  // be set. Running out of memory here ends the process (std::terminate):
  // the accept loop and the worker rounds that call this cannot go on
  // half done.
  static void Begin(Worker& worker, UniqueFd fd, const sockaddr_storage& peer) noexcept {
    if (!worker.optionsInherited && !SetConnectionOptions(fd.get())) return;
    StartConnection(worker, std::move(fd), peer);
  }

  // Accepted connections on their way from the accepting thread (the only
  // producer) to one worker (the only consumer), without a lock.
  class Handoff {
   public:
    // Moves `fd` into the ring; false, with `fd` left as it is, when the
    // ring is full.
    bool Push(UniqueFd& fd, const sockaddr_storage& peer) {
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
  };
  // The heads of every worker's connections grow within it unless the
  // config brings one; declared before the workers, which use it until
  // they are gone.
  HeadMemory ownHeadMemory_;
  std::vector<std::unique_ptr<Slot>> workers_;
  size_t next_ = 0;
  size_t sleepScan_ = 0;
  bool pin_ = false;
};

// The accept loop, a task on the first worker's loop: takes every pending
// connection, waits for the listening socket when there are none, and
// waits out temporary failures with the back-off. A failure that is not
// temporary goes to `*result` and stops the loop.
Task<void> AcceptConnections(Listener& listener, const ServerConfig& config, WorkerPool& workers,
                             Error* result) {
  EventLoop& loop = workers.firstLoop();
  IoWaiter waiter;
  waiter.fd = listener.fd();
  // Options set on the listening socket are copied into every accepted one
  // (Linux does so for no-delay and keep-alive); the first connection shows
  // whether that holds here, else each connection sets its own.
  bool checkInherited = SetConnectionOptions(listener.fd());
  int64_t delay = 0;
  int inARow = 0;
  for (;;) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    UniqueFd fd(::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                          SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid()) {
      delay = 0;
      if (checkInherited) {
        if (HasConnectionOptions(fd.get())) workers.SetOptionsInherited();
        checkInherited = false;
      }
      workers.Dispatch(std::move(fd), peer);
      // A burst of connections must not hold up the first worker's own.
      if (++inARow == kMaxAcceptsInARow) {
        inARow = 0;
        co_await loop.Yield();
      }
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      inARow = 0;
      if (co_await loop.Readable(waiter)) continue;
      err = errno;  // epoll refused the listening socket
    }
    if (!IsTemporary(err)) {
      *result = Error::Plain(AcceptErrorText(listener, err));
      loop.Stop();
      co_return;
    }
    delay = delay == 0 ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
    if (config.errorLog) {
      std::string message = "http: Accept error: ";
      message += AcceptErrorText(listener, err);
      message += "; retrying in ";
      AppendDuration(message, delay);
      config.errorLog(message);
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
  // This thread runs the first worker's loop, with the accept loop as one
  // of its tasks, until accepting fails for good.
  Error result;
  std::unique_ptr<WorkerPool> pool;
  std::coroutine_handle<> accepting;
  try {
    int cpus = CpuCount();
    int count = config.workers > 0 ? config.workers : cpus;
    pool = std::make_unique<WorkerPool>(config, count);
    pool->Start(count == cpus && cpus > 1);
    accepting = AcceptConnections(listener, config, *pool, &result).Detach();
  } catch (const std::exception& e) {
    // The event loops could not get their descriptors, threads or memory.
    return Error::Plain(std::string("http: starting workers: ") + e.what());
  }
  accepting.resume();
  pool->RunFirst();
  return result;
}

}  // namespace porch::http
