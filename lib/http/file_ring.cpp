// The ring through the raw system calls: setting it up, restricting and
// enabling it takes three calls, and queueing is a few stores into shared
// memory, so no library stands between porch and the calls its system-call
// filter has to know.
#include "lib/http/file_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "lib/base/fd.h"

namespace porch::http {
namespace {

// Two entries per small file (its read and its close): a round of up to
// 256 of them goes in one submission.
constexpr unsigned kEntries = 512;

int Setup(unsigned entries, io_uring_params* params) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, params));
}

int Register(int fd, unsigned op, const void* arg, unsigned count) {
  return static_cast<int>(syscall(__NR_io_uring_register, fd, op, arg, count));
}

int Enter(int fd, unsigned submit, unsigned wait, unsigned flags) {
  return static_cast<int>(syscall(__NR_io_uring_enter, fd, submit, wait, flags, nullptr, 0));
}

// The ring reads and closes; the one SQE flag it takes, where the kernel
// has it, keeps a close that succeeded from posting a completion. No
// registration call is allowed once it runs (none is listed).
bool Restrict(int fd, uint8_t flags) {
  io_uring_restriction r[3];
  std::memset(r, 0, sizeof r);
  r[0].opcode = IORING_RESTRICTION_SQE_OP;
  r[0].sqe_op = IORING_OP_READ;
  r[1].opcode = IORING_RESTRICTION_SQE_OP;
  r[1].sqe_op = IORING_OP_CLOSE;
  r[2].opcode = IORING_RESTRICTION_SQE_FLAGS_ALLOWED;
  r[2].sqe_flags = flags;
  return Register(fd, IORING_REGISTER_RESTRICTIONS, r, 3) == 0 &&
         Register(fd, IORING_REGISTER_ENABLE_RINGS, nullptr, 0) == 0;
}

unsigned LoadAcquire(const unsigned* p) {
  return std::atomic_ref<const unsigned>(*p).load(std::memory_order_acquire);
}
void StoreRelease(unsigned* p, unsigned v) {
  std::atomic_ref<unsigned>(*p).store(v, std::memory_order_release);
}

template <typename T>
T* At(void* base, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

std::unique_ptr<FileRing> FileRing::Open() {
  io_uring_params params;
  std::memset(&params, 0, sizeof params);
  // Completions are reaped when the loop asks: the kernel need not
  // interrupt the thread to post them (Linux 5.19).
  params.flags = IORING_SETUP_R_DISABLED | IORING_SETUP_COOP_TASKRUN;
  UniqueFd fd(Setup(kEntries, &params));
  if (!fd.valid() && errno == EINVAL) {
    std::memset(&params, 0, sizeof params);
    params.flags = IORING_SETUP_R_DISABLED;
    fd.Reset(Setup(kEntries, &params));
  }
  if (!fd.valid() || (params.features & IORING_FEAT_SINGLE_MMAP) == 0) return nullptr;

  std::unique_ptr<FileRing> ring(new FileRing());
  size_t sqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  size_t cqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  ring->ringsSize_ = sqSize > cqSize ? sqSize : cqSize;
  void* rings = mmap(nullptr, ring->ringsSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                     fd.get(), IORING_OFF_SQ_RING);
  if (rings == MAP_FAILED) return nullptr;
  ring->rings_ = rings;
  ring->sqesSize_ = params.sq_entries * sizeof(io_uring_sqe);
  void* sqes = mmap(nullptr, ring->sqesSize_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                    fd.get(), IORING_OFF_SQES);
  if (sqes == MAP_FAILED) return nullptr;
  ring->sqes_ = sqes;
  ring->sqHead_ = At<unsigned>(rings, params.sq_off.head);
  ring->sqTail_ = At<unsigned>(rings, params.sq_off.tail);
  ring->sqMask_ = *At<unsigned>(rings, params.sq_off.ring_mask);
  ring->sqEntries_ = params.sq_entries;
  ring->sqArray_ = At<unsigned>(rings, params.sq_off.array);
  ring->cqHead_ = At<unsigned>(rings, params.cq_off.head);
  ring->cqTail_ = At<unsigned>(rings, params.cq_off.tail);
  ring->cqMask_ = *At<unsigned>(rings, params.cq_off.ring_mask);
  ring->cqes_ = At<void>(rings, params.cq_off.cqes);
  if ((params.features & IORING_FEAT_CQE_SKIP) != 0) ring->closeFlags_ = IOSQE_CQE_SKIP_SUCCESS;
  if (!Restrict(fd.get(), ring->closeFlags_)) return nullptr;
  ring->fd_ = fd.Release();
  return ring;
}

FileRing::~FileRing() {
  if (fd_ >= 0) Settle();
  if (sqes_ != nullptr) munmap(sqes_, sqesSize_);
  if (rings_ != nullptr) munmap(rings_, ringsSize_);
  if (fd_ >= 0) ::close(fd_);
}

bool FileRing::ReadAndClose(int fd, char* into, uint32_t length, int64_t offset, Target* target) {
  if (broken_) return false;
  // The kernel's tail is read each time rather than kept here, so that the
  // ring stays consistent whoever else in the process submits to it.
  unsigned tail = *sqTail_ + unpublished_;
  if (tail + 2 - LoadAcquire(sqHead_) > sqEntries_) return false;
  auto* sqes = static_cast<io_uring_sqe*>(sqes_);
  io_uring_sqe* read = &sqes[tail & sqMask_];
  std::memset(read, 0, sizeof *read);
  read->opcode = IORING_OP_READ;
  read->fd = fd;
  read->addr = reinterpret_cast<uint64_t>(into);
  read->len = length;
  read->off = static_cast<uint64_t>(offset);
  read->user_data = reinterpret_cast<uint64_t>(target);
  sqArray_[tail & sqMask_] = tail & sqMask_;
  // The close is issued after the read has taken its own reference to the
  // file, so it may run before the read has finished.
  io_uring_sqe* close = &sqes[(tail + 1) & sqMask_];
  std::memset(close, 0, sizeof *close);
  close->opcode = IORING_OP_CLOSE;
  close->flags = closeFlags_;
  close->fd = fd;
  sqArray_[(tail + 1) & sqMask_] = (tail + 1) & sqMask_;
  unpublished_ += 2;
  return true;
}

unsigned FileRing::Reap(bool resume) {
  unsigned head = *cqHead_;
  unsigned tail = LoadAcquire(cqTail_);
  auto* cqes = static_cast<io_uring_cqe*>(cqes_);
  unsigned reaped = 0;
  while (head != tail) {
    io_uring_cqe cqe = cqes[head & cqMask_];
    ++head;
    ++reaped;
    // The slot is free again before the target runs: it may queue more.
    StoreRelease(cqHead_, head);
    // A close (one that failed, or any where closes post completions) tells
    // no one: the descriptor is gone either way.
    if (cqe.user_data == 0) continue;
    if (readsInFlight_ > 0) --readsInFlight_;
    reinterpret_cast<Target*>(cqe.user_data)->ReadDone(cqe.res, resume);
    tail = LoadAcquire(cqTail_);
  }
  return reaped;
}

void FileRing::RunQueuedDirectly(bool resume) {
  broken_ = true;
  auto* sqes = static_cast<io_uring_sqe*>(sqes_);
  for (unsigned i = LoadAcquire(sqHead_), end = *sqTail_ + unpublished_; i != end; ++i) {
    const io_uring_sqe& e = sqes[sqArray_[i & sqMask_] & sqMask_];
    if (e.opcode == IORING_OP_CLOSE) {
      ::close(e.fd);
    } else if (e.opcode == IORING_OP_READ && e.user_data != 0) {
      size_t got =
          ReadAt(e.fd, reinterpret_cast<char*>(e.addr), e.len, static_cast<int64_t>(e.off));
      reinterpret_cast<Target*>(e.user_data)->ReadDone(static_cast<int32_t>(got), resume);
    }
  }
  unpublished_ = 0;
  queued_ = 0;
  readsInFlight_ = 0;
}

void FileRing::Complete(bool resume) {
  auto* sqes = static_cast<io_uring_sqe*>(sqes_);
  while (Pending()) {
    if (unpublished_ > 0) {
      StoreRelease(sqTail_, *sqTail_ + unpublished_);
      queued_ += unpublished_;
      unpublished_ = 0;
    }
    // The reads among the entries the kernel is about to take.
    unsigned from = LoadAcquire(sqHead_);
    unsigned reads = 0;
    for (unsigned i = 0; i < queued_; ++i) {
      reads += sqes[sqArray_[(from + i) & sqMask_] & sqMask_].opcode == IORING_OP_READ;
    }
    int n = Enter(fd_, queued_, readsInFlight_ + reads, IORING_ENTER_GETEVENTS);
    if (n >= 0) {
      unsigned taken = static_cast<unsigned>(n) < queued_ ? static_cast<unsigned>(n) : queued_;
      if (taken < queued_) {
        reads = 0;
        for (unsigned i = 0; i < taken; ++i) {
          reads += sqes[sqArray_[(from + i) & sqMask_] & sqMask_].opcode == IORING_OP_READ;
        }
      }
      queued_ -= taken;
      readsInFlight_ += reads;
    } else if (errno != EINTR && Reap(resume) == 0) {
      // The ring cannot be entered: what is queued is done with system
      // calls instead, and so is every later read.
      RunQueuedDirectly(resume);
      return;
    }
    Reap(resume);
  }
}

}  // namespace porch::http
