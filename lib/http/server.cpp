// Serve: the worker threads and the accept loop.

#include "lib/http/server.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "lib/base/timefmt.h"
#include "lib/http/connection.h"
#include "lib/http/errno_text.h"

namespace porch::http {
namespace {

constexpr int64_t kFirstAcceptDelay = 5'000'000;    // 5ms
constexpr int64_t kMaxAcceptDelay = 1'000'000'000;  // 1s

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

void SleepNanos(int64_t nanos) {
  timespec left = {static_cast<time_t>(nanos / 1'000'000'000),
                   static_cast<long>(nanos % 1'000'000'000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool SigpipeIgnored() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  return current.sa_handler == SIG_IGN;
}

// The worker threads, each running its own event loop until stopped.
class WorkerPool {
 public:
  WorkerPool(const ServerConfig& config, int count) {
    bool sigpipeIgnored = SigpipeIgnored();
    workers_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      workers_.push_back(std::make_unique<Slot>(config, sigpipeIgnored));
    }
  }

  // Starts the threads; on failure (std::system_error) the destructor stops
  // those already running.
  void Start() {
    for (size_t i = 0; i < workers_.size(); ++i) {
      Slot* slot = workers_[i].get();
      slot->thread = std::thread([slot, i] {
        char name[16];
        snprintf(name, sizeof name, "http-%zu", i);
        pthread_setname_np(pthread_self(), name);
        for (;;) {
          try {
            slot->worker.io.run();
            return;  // stopped
          } catch (const std::exception&) {
            // A connection could not be set up (out of memory); the others
            // go on.
          }
        }
      });
    }
  }

  ~WorkerPool() {
    for (auto& slot : workers_) slot->guard.reset();
    for (auto& slot : workers_) slot->worker.io.stop();
    for (auto& slot : workers_) {
      if (slot->thread.joinable()) slot->thread.join();
    }
  }

  // Hands the accepted connection `fd` to the next worker, round robin.
  void Dispatch(int fd, const sockaddr_storage& peer) {
    Worker& worker = workers_[next_]->worker;
    if (++next_ == workers_.size()) next_ = 0;
    asio::post(worker.io, [&worker, fd, peer] {
      if (!SetConnectionOptions(fd)) {
        ::close(fd);
        return;
      }
      StartConnection(worker, fd, peer);
    });
  }

 private:
  struct Slot {
    Slot(const ServerConfig& config, bool sigpipeIgnored)
        : worker(config, sigpipeIgnored), guard(asio::make_work_guard(worker.io)) {}
    Worker worker;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Slot>> workers_;
  size_t next_ = 0;
};

}  // namespace

Error Serve(Listener& listener, const ServerConfig& config) {
  if (config.handler == nullptr) return Error::Plain("http: no handler");
  std::unique_ptr<WorkerPool> pool;
  try {
    pool = std::make_unique<WorkerPool>(config, config.workers > 0 ? config.workers : CpuCount());
    pool->Start();
  } catch (const std::exception& e) {
    // The event loops could not get their descriptors or threads.
    return Error::Plain(std::string("http: starting workers: ") + e.what());
  }
  WorkerPool& workers = *pool;
  int64_t delay = 0;
  for (;;) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      delay = 0;
      workers.Dispatch(fd, peer);
      continue;
    }
    int err = errno;
    if (!IsTemporary(err)) return Error::Plain(AcceptErrorText(listener, err));
    delay = delay == 0 ? kFirstAcceptDelay : std::min(delay * 2, kMaxAcceptDelay);
    if (config.errorLog) {
      std::string message = "http: Accept error: ";
      message += AcceptErrorText(listener, err);
      message += "; retrying in ";
      AppendDuration(message, delay);
      config.errorLog(message);
    }
    SleepNanos(delay);
  }
}

}  // namespace porch::http
