#include "lib/http/exchange.h"

#include "lib/http/send_limits.h"

namespace porch::http {

Exchange* ExchangePool::Take() {
  if (free_.empty()) return new Exchange(bufferSize_, memory_);
  Exchange* e = free_.back().release();
  free_.pop_back();
  return e;
}

void ExchangePool::Give(Exchange* exchange) {
  std::unique_ptr<Exchange> e(exchange);
  // First, while the request it answered is still intact.
  e->outbox.Trim(kMaxKeptOutput);
  e->in.Trim();
  e->parser.Reset();
  e->response.Trim(kMaxKeptOutput);
  if (free_.size() < keep_) free_.push_back(std::move(e));
}

}  // namespace porch::http
