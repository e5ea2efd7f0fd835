#include "lib/http/frame_pool.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace porch::http {
namespace {

constexpr size_t kGranule = 64;
constexpr size_t kClasses = 64;  // frames up to 4 KiB are recycled
constexpr size_t kKeptPerClass = 256;

struct FreeBlock {
  FreeBlock* next;
};

class FreeLists {
 public:
  ~FreeLists() {
    for (FreeBlock*& head : heads_) {
      while (head != nullptr) {
        FreeBlock* next = head->next;
        ::operator delete(head);
        head = next;
      }
    }
    // Frames freed later on this thread (by other thread-local objects'
    // destructors) go straight back to the heap.
    for (size_t& count : counts_) count = kKeptPerClass;
  }
  void* Take(size_t index) {
    FreeBlock* block = heads_[index];
    if (block == nullptr) return nullptr;
    heads_[index] = block->next;
    --counts_[index];
    return block;
  }
  bool Keep(size_t index, void* frame) {
    if (counts_[index] >= kKeptPerClass) return false;
    FreeBlock* block = static_cast<FreeBlock*>(frame);
    block->next = heads_[index];
    heads_[index] = block;
    ++counts_[index];
    return true;
  }

 private:
  FreeBlock* heads_[kClasses] = {};
  size_t counts_[kClasses] = {};
};

thread_local FreeLists freeLists;

// The size class of `size`, or kClasses for a frame too big to keep.
size_t ClassOf(size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

}  // namespace

void* FrameAllocate(size_t size) {
  size_t index = ClassOf(size);
  void* frame = nullptr;
  if (index >= kClasses) {
    frame = ::operator new(size);
  } else {
    frame = freeLists.Take(index);
    if (frame == nullptr) frame = ::operator new((index + 1) * kGranule);
  }
  internal::lastFrame = frame;
  return frame;
}

void FrameFree(void* frame, size_t size) noexcept {
  size_t index = ClassOf(size);
  if (index < kClasses && freeLists.Keep(index, frame)) return;
  ::operator delete(frame);
}

namespace internal {

void FrameLayoutFault(const void* allocated, const void* handle) noexcept {
  std::fprintf(stderr,
               "porch: coroutine frame at %p has its handle at %p: the compiler laid the "
               "frame out wrongly (see the shape to avoid in lib/http/task.h)\n",
               allocated, handle);
  std::abort();
}

}  // namespace internal
}  // namespace porch::http
