#include "lib/http/input_buffer.h"

#include <sys/mman.h>

#include <cstring>

namespace porch::http {

InputBuffer::InputBuffer(size_t capacity, HeadMemory* memory)
    : first_(new char[capacity]),
      firstCapacity_(capacity),
      memory_(memory),
      buf_(first_.get()),
      capacity_(capacity) {}

InputBuffer::~InputBuffer() { TrimToFirst(); }

void InputBuffer::Consume(size_t n) {
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
}

std::span<char> InputBuffer::Space(size_t maxCapacity) {
  if (begin_ > 0) {
    memmove(buf_, buf_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_ && capacity_ < maxCapacity) {
    if (!Grow(capacity_ * 2 < maxCapacity ? capacity_ * 2 : maxCapacity)) return {};
  }
  return std::span<char>(buf_ + end_, capacity_ - end_);
}

void InputBuffer::Trim() {
  begin_ = end_ = 0;
  TrimToFirst();
}

// A grown buffer is mapped rather than taken from the heap, so that giving
// it up returns its pages to the system at once: an allocator would keep
// them for reuse, and a burst of large heads would stay resident for good.
// The mapping grows in place or moves without a copy. ThreadSanitizer does
// not see mremap: the range left behind would keep the accesses of this
// thread, and another thread's buffer moved there later would seem to race
// with them. Under it a grown mapping is a new one, copied, and the old
// one unmapped.
bool InputBuffer::Grow(size_t capacity) {
  size_t more = capacity - capacity_;
  if (memory_ != nullptr && !memory_->TryTake(more)) return false;
#ifdef __SANITIZE_THREAD__
  constexpr bool kRemap = false;
#else
  constexpr bool kRemap = true;
#endif
  void* grown;
  if (buf_ == first_.get() || !kRemap) {
    grown = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown != MAP_FAILED) {
      memcpy(grown, buf_, end_);
      if (buf_ != first_.get()) munmap(buf_, capacity_);
    }
  } else {
    grown = mremap(buf_, capacity_, capacity, MREMAP_MAYMOVE);
  }
  if (grown == MAP_FAILED) {
    if (memory_ != nullptr) memory_->Give(more);
    return false;
  }
  buf_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

void InputBuffer::TrimToFirst() {
  if (buf_ == first_.get()) return;
  munmap(buf_, capacity_);
  if (memory_ != nullptr) memory_->Give(capacity_ - firstCapacity_);
  buf_ = first_.get();
  capacity_ = firstCapacity_;
}

}  // namespace porch::http
