// InputBuffer: bytes read from a connection's socket and not yet consumed.
//
// Grows only for a request head that does not fit, up to a fixed maximum.
// The first buffer stays for the life of the InputBuffer; a grown one is a
// mapping of its own, taken from the HeadMemory (when one is given) and
// given back to the system and to the HeadMemory as soon as the buffer is
// trimmed, so a large head leaves nothing behind once its connection goes
// idle or closes. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "lib/http/head_memory.h"

namespace porch::http {

class InputBuffer {
 public:
  explicit InputBuffer(size_t capacity, HeadMemory* memory = nullptr);
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  std::string_view data() const { return std::string_view(buf_ + begin_, end_ - begin_); }
  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  size_t capacity() const { return capacity_; }

  // Drops the first n buffered bytes. Views into the buffer stay valid
  // until the next Space() call.
  void Consume(size_t n);
  // Room for reading after the buffered bytes, moving them to the front and
  // growing the buffer up to `maxCapacity` when needed; empty when the
  // buffer is full at that size, or may not grow: the HeadMemory refused
  // the growth or the system had no memory for it. Invalidates views into
  // the buffer.
  std::span<char> Space(size_t maxCapacity);
  // Marks n bytes of the last Space() as read.
  void Commit(size_t n) { end_ += n; }
  // Drops the buffered bytes and gives back the grown buffer, if the buffer
  // grew beyond its first.
  void Trim();

 private:
  bool Grow(size_t capacity);
  // Returns to the first buffer, giving back the grown mapping.
  void TrimToFirst();

  std::unique_ptr<char[]> first_;
  const size_t firstCapacity_;
  HeadMemory* const memory_;
  char* buf_;  // first_, or a mapping of capacity_ bytes
  size_t capacity_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace porch::http
