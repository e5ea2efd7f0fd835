#include "lib/http/exchange.h"

#include <cstring>

namespace porch::http {
namespace {

// An output buffer that held a large response is given up rather than kept.
constexpr size_t kMaxKeptOutput = 64 * 1024;

}  // namespace

InputBuffer::InputBuffer(size_t capacity) : buf_(new char[capacity]), capacity_(capacity) {}

void InputBuffer::Consume(size_t n) {
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
}

std::span<char> InputBuffer::Space(size_t maxCapacity) {
  if (begin_ > 0) {
    memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_ && capacity_ < maxCapacity) {
    size_t grown = capacity_ * 2 < maxCapacity ? capacity_ * 2 : maxCapacity;
    std::unique_ptr<char[]> bigger(new char[grown]);
    memcpy(bigger.get(), buf_.get(), end_);
    buf_ = std::move(bigger);
    capacity_ = grown;
  }
  return std::span<char>(buf_.get() + end_, capacity_ - end_);
}

void InputBuffer::Reset(size_t capacity) {
  begin_ = end_ = 0;
  if (capacity_ > capacity) {
    buf_.reset(new char[capacity]);
    capacity_ = capacity;
  }
}

Exchange* ExchangePool::Take() {
  if (free_.empty()) return new Exchange(bufferSize_);
  Exchange* e = free_.back().release();
  free_.pop_back();
  return e;
}

void ExchangePool::Give(Exchange* exchange) {
  std::unique_ptr<Exchange> e(exchange);
  // First, while the request it answered is still intact.
  e->outbox.Trim(kMaxKeptOutput);
  e->in.Reset(bufferSize_);
  e->parser.Reset();
  e->response.Trim(kMaxKeptOutput);
  if (free_.size() < keep_) free_.push_back(std::move(e));
}

}  // namespace porch::http
