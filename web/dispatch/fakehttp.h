// Test doubles for the HTTP server's side of a request: FakeRequest builds an
// http::Request from a method, a target and header fields; FakeResponse
// records what a handler writes (status, the header fields as they stood at
// WriteHeader, memory bytes and file ranges, which it reads back from the
// adopted files on demand). The exchange of a body with file ranges ends
// only when the test says how far it got (SendBody), as a connection would
// report it; one still waiting when the response is reset or destroyed ends
// with nothing sent, as a dropped connection's does. For tests and
// benchmarks only; not thread-safe.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/ascii.h"
#include "lib/base/error.h"
#include "lib/base/fd.h"
#include "lib/base/hex.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace porch::testing {

// Percent-decodes s: "%" and two hex digits become that byte; anything else,
// a "%" without two hex digits included, stays.
inline std::string DecodePercent(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = i + 2 < s.size() ? HexDigitValue(s[i + 1]) : -1;
    int lo = hi >= 0 ? HexDigitValue(s[i + 2]) : -1;
    if (s[i] == '%' && lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A request that owns the texts its views point into.
class FakeRequest {
 public:
  using Header = std::pair<std::string_view, std::string_view>;
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // `target` in origin form ("/a?b") or absolute form ("http://h/a?b"). The
  // host comes from the absolute form or a Host field; Content-Length is read.
  FakeRequest(std::string_view method, std::string_view target,
              std::initializer_list<Header> headers = {}, std::string_view peer = "127.0.0.1:50123",
              std::string_view proto = "HTTP/1.1") {
    for (const Header& h : headers) AddField(h.first, h.second);
    Finish(method, target, peer, proto);
  }
  // The same with the fields held in strings (tables of cases, benchmarks).
  FakeRequest(std::string_view method, std::string_view target, const Fields& fields) {
    for (const auto& [name, value] : fields) AddField(name, value);
    Finish(method, target, "127.0.0.1:50123", "HTTP/1.1");
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  http::Request& get() { return request_; }

 private:
  void AddField(std::string_view name, std::string_view value) {
    fields_.push_back({Keep(name), Keep(value)});
    if (AsciiEqualFold(name, "host")) request_.host = fields_.back().value;
    if (AsciiEqualFold(name, "content-length")) {
      request_.contentLength = std::stoll(std::string(value));
    }
  }
  void Finish(std::string_view method, std::string_view target, std::string_view peer,
              std::string_view proto) {
    request_.fields = fields_;
    request_.method = Keep(method);
    request_.target = Keep(target);
    request_.proto = Keep(proto);
    request_.peer = Keep(peer);
    std::string_view rest = request_.target;
    if (rest.substr(0, 7) == "http://") {
      rest.remove_prefix(7);
      size_t slash = rest.find_first_of("/?");
      request_.host = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    size_t q = rest.find('?');
    request_.rawPath = rest.substr(0, q);
    request_.query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
    request_.path = Keep(DecodePercent(request_.rawPath));
  }
  std::string_view Keep(std::string_view s) {
    strings_.emplace_back(s);
    return strings_.back();
  }

  std::deque<std::string> strings_;
  std::vector<http::Field> fields_;
  http::Request request_;
};

class FakeResponse final : public http::Response {
 public:
  // head: the request was HEAD (bytes counted, not kept).
  explicit FakeResponse(bool head = false) : head_(head) {}
  ~FakeResponse() override { SendBody(0); }

  http::HeaderMap& header() override { return header_; }

  void WriteHeader(int status) override {
    ++writeHeaderCalls;
    if (wrote_) return;
    wrote_ = true;
    status_ = status;
    for (size_t i = 0; i < header_.size(); ++i) {
      sentHeaders.emplace_back(header_.name(i), header_.value(i));
    }
  }
  bool wroteHeader() const override { return wrote_; }

  http::WriteResult Write(std::string_view data) override {
    if (!wrote_) WriteHeader(200);
    ++writeCalls;
    if (!failure.empty()) return {0, Error::Plain(failure)};
    if (status_ == 204 || status_ == 304 || status_ < 200) {
      return {0, Error::Plain("http: request method or response status code does not allow body")};
    }
    if (!head_) {
      pieces_.push_back(
          Piece{-1, static_cast<int64_t>(body.size()), static_cast<int64_t>(data.size())});
      body += data;
    }
    written_ += static_cast<int64_t>(data.size());
    return {static_cast<int64_t>(data.size()), Error()};
  }

  void AdoptFile(UniqueFd file) override { files_.push_back(std::move(file)); }

  http::WriteResult WriteFileRange(int64_t offset, int64_t length) override {
    if (!wrote_) WriteHeader(200);
    if (files_.empty()) return {0, Error::Plain("no file adopted")};
    pieces_.push_back(Piece{static_cast<int>(files_.size()) - 1, offset, length});
    written_ += length;
    return {length, Error()};
  }

  int status() const override { return status_; }
  int64_t bodyBytes() const override { return written_; }

  // As the server's: a body without file ranges is accepted in full at once.
  bool WhenEnded(http::ExchangeListener& listener) override {
    if (fileRangeCount() == 0) {
      listener.ExchangeEnded(End(written_));
      return true;
    }
    listeners_.push_back(&listener);
    return false;
  }
  bool sendPending() const { return !listeners_.empty(); }
  // Ends the exchange of a body with file ranges: tells the listeners that
  // `bodyBytes` were accepted (all that was written when -1).
  void SendBody(int64_t bodyBytes = -1) {
    std::vector<http::ExchangeListener*> listeners;
    listeners.swap(listeners_);
    http::ExchangeEnd end = End(bodyBytes >= 0 ? bodyBytes : written_);
    for (http::ExchangeListener* l : listeners) l->ExchangeEnded(end);
  }

  // Starts over for another request, keeping storage.
  void Reset() {
    SendBody(0);
    header_.Clear();
    body.clear();
    sentHeaders.clear();
    pieces_.clear();
    files_.clear();
    writeHeaderCalls = writeCalls = 0;
    wrote_ = false;
    status_ = 0;
    written_ = 0;
    start_ = std::chrono::steady_clock::now();
  }

  // The first value of `name` as it was when the status was written, or
  // nullptr when it was not sent.
  const std::string* Sent(std::string_view name) const {
    for (const auto& [n, v] : sentHeaders) {
      if (AsciiEqualFold(n, name)) return &v;
    }
    return nullptr;
  }
  // As Sent, "" when the field was not sent.
  std::string SentHeader(std::string_view name) const {
    const std::string* v = Sent(name);
    return v ? *v : std::string();
  }
  bool HasSentHeader(std::string_view name) const { return Sent(name) != nullptr; }
  // The names of the sent fields, sorted, joined with ",".
  std::string SentNames() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : sentHeaders) names.push_back(n);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) {
      if (!out.empty()) out += ',';
      out += n;
    }
    return out;
  }

  // The body in the order written: memory bytes as they are, file ranges
  // read back from the adopted files now (a short read shows as missing
  // bytes). `body` holds the memory bytes alone.
  std::string Body() const {
    std::string out;
    for (const Piece& p : pieces_) {
      if (p.file < 0) {
        out.append(body, static_cast<size_t>(p.offset), static_cast<size_t>(p.length));
        continue;
      }
      std::string buf(static_cast<size_t>(p.length), '\0');
      ssize_t n = pread(files_[p.file].get(), buf.data(), buf.size(), p.offset);
      if (n > 0) out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
  }
  size_t pieceCount() const { return pieces_.size(); }
  size_t fileRangeCount() const {
    size_t n = 0;
    for (const Piece& p : pieces_) n += p.file >= 0;
    return n;
  }
  size_t adoptedFiles() const { return files_.size(); }

  std::string body;
  std::vector<std::pair<std::string, std::string>> sentHeaders;
  int writeHeaderCalls = 0;
  int writeCalls = 0;
  std::string failure;  // non-empty: every Write fails with this text

 private:
  // A memory piece (file < 0) is body[offset, offset + length); a file piece
  // a range of files_[file].
  struct Piece {
    int file;
    int64_t offset;
    int64_t length;
  };
  bool head_;
  bool wrote_ = false;
  int status_ = 0;
  int64_t written_ = 0;  // body bytes accepted
  http::ExchangeEnd End(int64_t bodyBytes) const {
    http::ExchangeEnd end;
    end.status = wrote_ ? status_ : 200;
    end.bodyBytes = bodyBytes;
    end.start = start_;
    end.end = std::chrono::steady_clock::now();
    return end;
  }

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<http::ExchangeListener*> listeners_;
  http::HeaderMap header_;
  std::vector<Piece> pieces_;
  std::vector<UniqueFd> files_;
};

}  // namespace porch::testing
