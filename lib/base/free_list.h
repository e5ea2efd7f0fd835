// FreeList: objects that no one holds, kept by one thread for reuse, up to a
// cap.
//
// A per-request object that outlives its handler (a request context, a log
// line waiting for the end of its exchange) goes back to the free list of
// the thread its exchange ends on, and the next request of that thread takes
// it again: its storage stays warm and nothing is allocated in steady
// state. At most kKept objects are kept; one given back beyond that is
// deleted, so a burst of exchanges leaves no more than the cap behind. The
// list deletes what it keeps when it goes (at thread exit, for the
// thread_local list each user declares). Not thread-safe: one per thread.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace porch {

// The objects a thread keeps by default: more than the exchanges a worker
// has in flight at once, in the common case.
inline constexpr size_t kKeptFreeObjects = 256;

template <class T, size_t kKept = kKeptFreeObjects>
class FreeList {
 public:
  FreeList() = default;
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;
  ~FreeList() {
    for (T* object : free_) delete object;
  }

  // The object given back last, as it was given back; a new T made from
  // `args` when none is kept. Never null.
  template <class... Args>
  T* Take(Args&&... args) {
    if (free_.empty()) return new T(std::forward<Args>(args)...);
    T* object = free_.back();
    free_.pop_back();
    return object;
  }

  // Keeps `object` for a later Take, or deletes it when kKept objects are
  // kept already. REQUIRES: `object` came from new (or a Take).
  void Give(T* object) {
    if (free_.size() >= kKept) {
      delete object;
      return;
    }
    free_.push_back(object);
  }

  // The objects kept now.
  size_t size() const { return free_.size(); }

 private:
  std::vector<T*> free_;
};

}  // namespace porch
