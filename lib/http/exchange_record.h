// ExchangeRecord: the one owner of an exchange's end (ExchangeEnd) and of
// whom to tell of it.
//
// Started when the handler is called (Start), stamped where it changes: the
// status when the head is fixed, body bytes where they are accepted (by the
// response as they are written, or by the outbox as the socket takes them),
// and raised once through Raise, by the response when nothing is left to
// wait for and by the outbox when the body is sent or dropped. Lives in the
// Outgoing, so it goes where the body goes. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "lib/http/response.h"

namespace porch::http {

class ExchangeRecord {
 public:
  // A new exchange, started now: status 200, no body bytes, no listeners.
  void Start();
  // Forgets the listeners, keeping their storage.
  void Clear() { listeners_.clear(); }

  void SetStatus(int status) { end_.status = status; }
  // `n` more body bytes count as accepted.
  void Accept(int64_t n) { end_.bodyBytes += n; }
  // `n` bytes counted as accepted never went out after all (a small file
  // that ended before its range).
  void Withdraw(int64_t n) { end_.bodyBytes -= n; }
  // From here on body bytes count only as the socket takes them: those
  // counted as written are forgotten.
  void CountOnlySent() { end_.bodyBytes = 0; }

  void Listen(ExchangeListener& listener) { listeners_.push_back(&listener); }
  bool HasListeners() const { return !listeners_.empty(); }

  // Stamps the end now and tells each listener, in order, and forgets them,
  // so that none is told twice. Nothing when none listens.
  void Raise();

 private:
  ExchangeEnd end_;
  std::vector<ExchangeListener*> listeners_;
};

}  // namespace porch::http
