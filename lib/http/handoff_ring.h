// HandoffRing: accepted connections on their way from the workers that
// accepted them to one other worker, the only consumer.
//
// Producers take turns with a lock, taken only when a far busier worker
// hands a connection to a sleeping one; the consumer takes none. Push from
// any thread; Pop from the consumer's thread only. The tail is published
// with sequential consistency, so that a consumer that announced it may
// sleep before it looked either finds a pushed connection or is woken for
// it (EventLoop::Sleeping / Wake).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "lib/base/fd.h"

namespace porch::http {

class HandoffRing {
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
  // Takes the oldest connection into *fd and *peer; false when none waits.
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

}  // namespace porch::http
