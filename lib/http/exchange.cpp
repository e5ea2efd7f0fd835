#include "lib/http/exchange.h"

#include "lib/http/send_limits.h"

namespace porch::http {

Exchange* ExchangePool::Take() { return free_.Take(bufferSize_, memory_); }

void ExchangePool::Give(Exchange* e) {
  // First, while the request it answered is still intact.
  e->outbox.Trim(kMaxKeptOutput);
  e->in.Trim();
  e->parser.Reset();
  e->response.Trim(kMaxKeptOutput);
  free_.Give(e);
}

}  // namespace porch::http
