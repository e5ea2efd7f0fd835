// Exchange: everything a connection needs while it has a request in hand:
// the read buffer, the parser, the response and what is still to be sent.
//
// A connection holds an Exchange only while bytes are buffered or a request
// is being answered; an idle connection gives it back to its worker's
// ExchangePool and keeps just its socket. So thousands of idle keep-alive
// connections cost little memory, and the buffers of a busy thread stay warm
// in its cache. The pool belongs to one worker thread; neither class is
// thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/chunked.h"
#include "lib/http/head_memory.h"
#include "lib/http/outbox.h"
#include "lib/http/parser.h"
#include "lib/http/server_response.h"

namespace porch::http {

// InputBuffer: bytes read from the socket and not yet consumed. Grows only
// for a request head that does not fit, up to a fixed maximum. The first
// buffer stays for the life of the InputBuffer; a grown one is a mapping of
// its own, taken from the HeadMemory (when one is given) and given back to
// the system and to the HeadMemory as soon as the buffer is reset, so a
// large head leaves nothing behind once its connection goes idle or closes.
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
  // Drops the buffered bytes and returns to the first buffer if the buffer
  // grew beyond it.
  void Reset();

 private:
  bool Grow(size_t capacity);
  void Shrink();

  std::unique_ptr<char[]> first_;
  const size_t firstCapacity_;
  HeadMemory* const memory_;
  char* buf_;  // first_, or a mapping of capacity_ bytes
  size_t capacity_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

struct Exchange {
  Exchange(size_t bufferSize, HeadMemory* memory) : in(bufferSize, memory) {}

  InputBuffer in;
  RequestParser parser;
  ParsedHead head;
  ChunkedDecoder chunked;
  ServerResponse response;
  Outbox outbox;
};

class ExchangePool {
 public:
  // Exchanges start with read buffers of `bufferSize` bytes, which grow
  // within `memory` (when given); at most `keep` free ones are kept.
  ExchangePool(size_t bufferSize, size_t keep, HeadMemory* memory = nullptr)
      : bufferSize_(bufferSize), keep_(keep), memory_(memory) {}

  // A free exchange, or a new one. Never null.
  Exchange* Take();
  // Takes back an exchange from Take(), clearing what it buffered (what its
  // outbox still held ends its exchange first).
  void Give(Exchange* exchange);

  size_t bufferSize() const { return bufferSize_; }
  size_t freeCount() const { return free_.size(); }

 private:
  size_t bufferSize_;
  size_t keep_;
  HeadMemory* memory_;
  std::vector<std::unique_ptr<Exchange>> free_;
};

}  // namespace porch::http
