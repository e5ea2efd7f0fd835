// Memory for coroutine frames, recycled per thread.
//
// A connection's coroutines are made and ended for every connection and for
// some requests; their frames come in a handful of sizes. FrameAllocate takes
// a block of the rounded-up size from the calling thread's free list (or the
// heap), and FrameFree gives it back to the calling thread's list, keeping a
// bounded number per size; the rest goes back to the heap. Blocks may be
// freed on another thread than the one that allocated them. Both functions
// are thread-safe (each thread has its own lists).
#pragma once

#include <cstddef>

namespace porch::http {

// Returns a block of at least `size` bytes. Throws std::bad_alloc.
void* FrameAllocate(size_t size);
// REQUIRES: `frame` came from FrameAllocate(size) with the same size.
void FrameFree(void* frame, size_t size) noexcept;

}  // namespace porch::http
