// FileRing: one worker thread's io_uring, which reads small files and closes
// them for all the requests of a loop round in one system call.
//
// The ring can read a descriptor into memory and close a descriptor, and
// nothing else: it is made disabled, restricted to those two operations,
// with no SQE flag but the one that spares a close that succeeded its
// completion, and no registration call afterwards (no personality, no
// registered files or buffers), and only then enabled. Opening files
// stays a system call of the handler's, where the system-call filter and
// Landlock see it; a read or close through the ring is one the process
// could make with its own system calls anyway.
//
// A read is queued with the close of its descriptor behind it; Run submits
// everything queued at once, waits for the reads and tells each one's
// target how many bytes it got. The memory a read fills must stay put until
// its target is told. Where io_uring is not offered (an old kernel, the
// sysctl kernel.io_uring_disabled, a container's filter refusing its calls)
// Open returns null and the caller reads and closes with system calls.
//
// Used by its worker's thread only. A thread that has used a ring may find
// a later blocking call with a time limit ended with EINTR while the kernel
// tidies up after it; the server's own calls retry on EINTR.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/http/event_loop.h"

namespace porch::http {

class FileRing final : public RoundWork {
 public:
  // Told once when its read is done.
  class Target {
   public:
    virtual ~Target() = default;
    // `result`: the bytes read, or a negated errno. `resume`: false while
    // the ring is drained for good (Settle), when nothing may run on.
    virtual void ReadDone(int32_t result, bool resume) = 0;
  };

  // The ring, or null when io_uring cannot be had or restricted as above.
  static std::unique_ptr<FileRing> Open();
  ~FileRing() override;
  FileRing(const FileRing&) = delete;
  FileRing& operator=(const FileRing&) = delete;

  // Queues a read of `length` bytes at `offset` of `fd` into `into`, then
  // the close of `fd`, which the ring owns from then on; `target` is told
  // when Run completes it. False when the queue is full: nothing was
  // queued, and the caller still owns `fd`.
  bool ReadAndClose(int fd, char* into, uint32_t length, int64_t offset, Target* target);

  // True while something is queued or in flight.
  bool Pending() const override { return unpublished_ + queued_ + readsInFlight_ > 0; }
  // Submits what is queued, waits for every read and tells their targets
  // (which may queue more, done in the same call).
  void Run() override { Complete(true); }
  // As Run, with the targets told not to resume: for a worker that ends.
  void Settle() { Complete(false); }

 private:
  FileRing() = default;
  void Complete(bool resume);
  // Reaps the completions there are; returns how many.
  unsigned Reap(bool resume);
  // Does what is queued with system calls, for a ring that cannot be
  // entered; the ring takes nothing more.
  void RunQueuedDirectly(bool resume);

  int fd_ = -1;
  void* rings_ = nullptr;  // the submission and completion rings, one mapping
  size_t ringsSize_ = 0;
  void* sqes_ = nullptr;
  size_t sqesSize_ = 0;
  // Pointers into the mapping.
  unsigned* sqHead_ = nullptr;
  unsigned* sqTail_ = nullptr;
  unsigned sqMask_ = 0;
  unsigned sqEntries_ = 0;
  unsigned* sqArray_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned cqMask_ = 0;
  void* cqes_ = nullptr;
  unsigned unpublished_ = 0;    // entries written behind the kernel's tail
  unsigned queued_ = 0;         // entries before the tail, not submitted yet
  unsigned readsInFlight_ = 0;  // reads submitted, completion not reaped
  uint8_t closeFlags_ = 0;      // SQE flags of a close
  bool broken_ = false;
};

}  // namespace porch::http
