#include "lib/http/worker_pool.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <utility>

#include "lib/http/accept_loop.h"
#include "lib/http/connection_options.h"
#include "lib/http/cpu_affinity.h"

namespace porch::http {
namespace {

// A worker may serve this many connections more than the least loaded one,
// plus one in kImbalanceShare of that one's count, and still keep a new one
// it accepts; past that, the new one goes to the least loaded worker if
// that one is idle.
constexpr int kMaxImbalance = 2;
constexpr int kImbalanceShare = 16;

bool SigpipeIgnored() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  return current.sa_handler == SIG_IGN;
}

}  // namespace

WorkerPool::WorkerPool(Listener& listener, const ServerConfig& config, bool listenerHasOptions,
                       int count)
    : ownHeadMemory_(config.headMemory != nullptr ? 0 : HeadMemory::DefaultLimit()),
      shared_(listener, config, listenerHasOptions) {
  HeadMemory& headMemory = config.headMemory != nullptr ? *config.headMemory : ownHeadMemory_;
  bool sigpipeIgnored = SigpipeIgnored();
  workers_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<Slot>(config, sigpipeIgnored, headMemory));
  }
}

void WorkerPool::Start(bool pin) {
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

Error WorkerPool::RunFirst() {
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

void WorkerPool::Fail(Error error) {
  if (shared_.failed.exchange(true, std::memory_order_acq_rel)) return;
  shared_.result = std::move(error);
  Stop();
}

WorkerPool::~WorkerPool() {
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

void WorkerPool::Place(size_t self, UniqueFd fd, const sockaddr_storage& peer) {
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

void WorkerPool::StartAccepting(size_t i) {
  Slot& slot = *workers_[i];
  slot.accepting = AcceptConnections(*this, i, &slot.accepting).Detach();
  slot.accepting.resume();
}

void WorkerPool::Stop() {
  for (auto& slot : workers_) slot->worker.loop.Stop();
}

void WorkerPool::OpenGate(bool serve) {
  int closed = kGateClosed;
  if (gate_.compare_exchange_strong(closed, serve ? kGateOpen : kGateShut,
                                    std::memory_order_acq_rel)) {
    gate_.notify_all();
  }
}

void WorkerPool::Join() {
  for (auto& slot : workers_) {
    if (slot->thread.joinable()) slot->thread.join();
  }
}

void WorkerPool::Begin(Worker& worker, UniqueFd fd, const sockaddr_storage& peer) noexcept {
  if (!worker.optionsInherited && !SetConnectionOptions(fd.get())) return;
  StartConnection(worker, std::move(fd), peer);
}

bool WorkerPool::Slot::Poll() {
  bool found = false;
  UniqueFd fd;
  sockaddr_storage peer;
  while (handoff.Pop(&fd, &peer)) {
    found = true;
    Begin(worker, std::move(fd), peer);
  }
  return found;
}

}  // namespace porch::http
