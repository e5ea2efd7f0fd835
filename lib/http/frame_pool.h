// Memory for coroutine frames, recycled per thread.
//
// A connection's coroutines are made and ended for every connection and for
// some requests; their frames come in a handful of sizes. FrameAllocate takes
// a block of the rounded-up size from the calling thread's free list (or the
// heap), and FrameFree gives it back to the calling thread's list, keeping a
// bounded number per size; the rest goes back to the heap. Blocks may be
// freed on another thread than the one that allocated them. Both functions
// are thread-safe (each thread has its own lists).
//
// The pool also remembers the block it handed out last on each thread, so
// that the coroutine whose frame it is can check, before it first runs, that
// its handle really points at that block (see CheckFrame in task.h).
#pragma once

#include <cstddef>

namespace porch::http {

// Returns a block of at least `size` bytes. Throws std::bad_alloc.
void* FrameAllocate(size_t size);
// REQUIRES: `frame` came from FrameAllocate(size) with the same size.
void FrameFree(void* frame, size_t size) noexcept;

namespace internal {

// The block FrameAllocate returned last on this thread, until a promise takes
// it; null when taken.
inline thread_local void* lastFrame = nullptr;

// Reports that a coroutine's handle does not point at the frame allocated
// for it (the compiler laid the frame out wrongly), then aborts.
[[noreturn]] void FrameLayoutFault(const void* allocated, const void* handle) noexcept;

}  // namespace internal

}  // namespace porch::http
