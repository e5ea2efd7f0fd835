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
#include <vector>

#include "lib/http/chunked.h"
#include "lib/http/head_memory.h"
#include "lib/http/input_buffer.h"
#include "lib/http/outbox.h"
#include "lib/http/parser.h"
#include "lib/http/server_response.h"

namespace porch::http {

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
