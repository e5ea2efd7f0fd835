// HeadMemory: a bound on the memory that unfinished request heads hold.
//
// A connection reads into a small buffer of its own; only a request head
// that does not fit makes the buffer grow, up to the head size limit. Each
// head alone is bounded, but thousands of connections that each send most of
// a large head and then stop could hold all the memory of the machine
// between them. So every growth beyond the first buffer is taken from one
// HeadMemory shared by all worker threads of the server, and given back when
// the buffer shrinks or goes away. When a head may not grow, the connection
// decides which head is refused as too large (the largest on its thread, or
// itself). Thread-safe and lock-free: one atomic counter.
#pragma once

#include <atomic>
#include <cstddef>

namespace porch::http {

class HeadMemory {
 public:
  // The bound chosen for a machine with `physical` bytes of memory: a
  // sixteenth of it, and at least kMinLimit.
  static constexpr size_t kMinLimit = size_t{64} << 20;
  static size_t LimitFor(size_t physical);
  // LimitFor() of this machine's physical memory.
  static size_t DefaultLimit();

  explicit HeadMemory(size_t limit) : limit_(limit) {}
  HeadMemory(const HeadMemory&) = delete;
  HeadMemory& operator=(const HeadMemory&) = delete;

  // Takes `bytes` more for a growing head. False, with nothing taken, when
  // the heads would then hold more than the limit.
  bool TryTake(size_t bytes);
  // Gives back bytes taken before.
  void Give(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  size_t used() const { return used_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

}  // namespace porch::http
