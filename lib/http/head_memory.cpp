/*
 * Sizes the shared budget from physical memory and reserves growth from it without a lock.
 */
#include "lib/http/head_memory.h"

#include <unistd.h>

#include <algorithm>

namespace porch::http {

// With 8 GiB this gives 512 MiB; below 1 GiB the 64 MiB floor wins.
size_t HeadMemory::LimitFor(size_t physical) { return std::max(physical / 16, kMinLimit); }

size_t HeadMemory::DefaultLimit() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kMinLimit;
  return LimitFor(static_cast<size_t>(pages) * static_cast<size_t>(pageSize));
}

bool HeadMemory::TryTake(size_t bytes) {
  size_t used = used_.load(std::memory_order_relaxed);
  // A failed exchange reloads `used`, so each retry checks the limit against the current count.
  do {
    // used never passes the limit, so the difference cannot wrap.
    if (bytes > limit_ - used) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
  return true;
}

}  // namespace porch::http
