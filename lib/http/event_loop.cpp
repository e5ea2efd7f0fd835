#include "lib/http/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace porch::http {
namespace {

constexpr int kMaxEvents = 256;
constexpr uint32_t kSocketEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
constexpr uint32_t kSharedEvents = EPOLLIN | EPOLLET | EPOLLEXCLUSIVE;

int64_t MonotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

EventLoop::EventLoop() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    int err = errno;
    close(epoll_);
    throw std::system_error(err, std::generic_category(), "eventfd");
  }
  // Edge-triggered and never read: every write makes a new edge, and the
  // counter cannot fill up in the life of a process.
  epoll_event event = {};
  event.events = EPOLLIN | EPOLLET;
  event.data.ptr = nullptr;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    int err = errno;
    close(wake_);
    close(epoll_);
    throw std::system_error(err, std::generic_category(), "epoll_ctl");
  }
  ready_.reserve(64);
}

EventLoop::~EventLoop() {
  close(wake_);
  close(epoll_);
}

void EventLoop::Signal() {
  uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventLoop::Stop() {
  stopped_.store(true, std::memory_order_seq_cst);
  Signal();
}

void EventLoop::AddTimer(int64_t nanos, std::coroutine_handle<> coroutine) {
  timers_.push_back(Timer{MonotonicNanos() + nanos, coroutine});
}

int EventLoop::RunTimers(bool fire) {
  if (timers_.empty()) return -1;
  int64_t now = MonotonicNanos();
  if (fire) {
    // Resumed coroutines may add timers: take the due ones out first.
    std::vector<std::coroutine_handle<>> due;
    for (size_t i = 0; i < timers_.size();) {
      if (timers_[i].deadline <= now) {
        due.push_back(timers_[i].coroutine);
        timers_[i] = timers_.back();
        timers_.pop_back();
      } else {
        ++i;
      }
    }
    for (std::coroutine_handle<> h : due) h.resume();
    if (timers_.empty()) return -1;
  }
  int64_t earliest = timers_[0].deadline;
  for (const Timer& t : timers_) earliest = std::min(earliest, t.deadline);
  if (earliest <= now) return 0;
  // Rounded up, so that the loop never wakes just before the deadline.
  int64_t millis = (earliest - now + 999'999) / 1'000'000;
  return static_cast<int>(std::min<int64_t>(millis, 1'000'000));
}

bool EventLoop::Register(IoWaiter& waiter) {
  epoll_event event = {};
  event.events = waiter.shared ? kSharedEvents : kSocketEvents;
  event.data.ptr = &waiter;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, waiter.fd, &event) != 0) return false;
  waiter.registered = true;
  return true;
}

bool EventLoop::IoAwaiter::await_ready() {
  if (write_ ? waiter_.failed : waiter_.readEnded) return true;
  bool& seen = write_ ? waiter_.writable : waiter_.readable;
  if (seen) {
    seen = false;
    return true;
  }
  if (!waiter_.registered && !loop_.Register(waiter_)) {
    ok_ = false;
    return true;
  }
  return false;
}

bool EventLoop::Park(IoWaiter& waiter, ParkedReader resume) {
  if (waiter.readEnded || waiter.readable) return false;
  if (!waiter.registered && !Register(waiter)) return false;
  waiter.parked = resume;
  return true;
}

void EventLoop::Run(EventSource& source) {
  epoll_event events[kMaxEvents];
  std::vector<std::coroutine_handle<>> running;
  running.reserve(64);
  while (!stopped_.load(std::memory_order_relaxed)) {
    if (work_ != nullptr && work_->Pending()) work_->Run();
    running.swap(ready_);
    for (std::coroutine_handle<> h : running) h.resume();
    running.clear();

    // Announced before the last look for work, so that whoever brings work
    // after the look sees it and signals (both sides are sequentially
    // consistent). Work the source started stays announced: what arrives
    // while it runs signals the loop, so it may sleep right after.
    sleeping_.store(true, std::memory_order_seq_cst);
    source.Poll();
    bool busy = !ready_.empty() || stopped_.load(std::memory_order_seq_cst) ||
                (work_ != nullptr && work_->Pending());
    if (busy) sleeping_.store(false, std::memory_order_relaxed);
    int timeout = busy ? 0 : RunTimers(false);
    int n = epoll_wait(epoll_, events, kMaxEvents, timeout);
    sleeping_.store(false, std::memory_order_relaxed);
    for (int i = 0; i < n; ++i) {
      auto* waiter = static_cast<IoWaiter*>(events[i].data.ptr);
      if (waiter == nullptr) continue;  // a wake-up; the next round looks for work
      uint32_t what = events[i].events;
      bool failed = (what & (EPOLLERR | EPOLLHUP)) != 0;
      if (failed) waiter->failed = true;
      if (failed || (what & EPOLLRDHUP) != 0) waiter->readEnded = true;
      std::coroutine_handle<> next;
      if (failed || (what & (EPOLLIN | EPOLLRDHUP)) != 0) {
        if (waiter->reader) {
          next = waiter->reader;
          waiter->reader = {};
        } else if (waiter->parked != nullptr) {
          // Nobody writes to a parked socket either. What it serves starts
          // again and may end it, so the waiter is not touched after this.
          if (failed || (what & EPOLLOUT) != 0) waiter->writable = true;
          ParkedReader resume = waiter->parked;
          waiter->parked = nullptr;
          resume(*waiter);
          continue;
        } else {
          waiter->readable = true;
        }
      }
      if (failed || (what & EPOLLOUT) != 0) {
        if (waiter->writer) {
          next = waiter->writer;
          waiter->writer = {};
        } else {
          waiter->writable = true;
        }
      }
      // One coroutine waits on a waiter at a time, and resuming it may end
      // the connection: the waiter is not touched after this.
      if (next) next.resume();
    }
    RunTimers(true);
  }
}

}  // namespace porch::http
