#include "lib/http/exchange_record.h"

namespace porch::http {

void ExchangeRecord::Start() {
  listeners_.clear();
  end_ = ExchangeEnd{};
  end_.status = 200;
  end_.start = std::chrono::steady_clock::now();
}

void ExchangeRecord::Raise() {
  if (listeners_.empty()) return;
  end_.end = std::chrono::steady_clock::now();
  // A listener may start the next exchange's work; the end and the list
  // are taken first so that nothing is told twice or told the next one.
  ExchangeEnd end = end_;
  std::vector<ExchangeListener*> listeners;
  listeners.swap(listeners_);
  for (ExchangeListener* l : listeners) l->ExchangeEnded(end);
  listeners.clear();
  listeners_.swap(listeners);  // keeps the storage
}

}  // namespace porch::http
