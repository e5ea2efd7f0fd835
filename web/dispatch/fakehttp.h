// Test doubles for the HTTP server's side of dispatch: FakeRequest builds an
// http::Request from a method, a target and header fields; FakeResponse
// records what a handler writes (status, header snapshot, body). For tests
// only; not thread-safe.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace porch::web::testing {

class FakeRequest {
 public:
  using Header = std::pair<std::string_view, std::string_view>;

  // `target` in origin form ("/a?b") or absolute form ("http://h/a?b").
  FakeRequest(std::string_view method, std::string_view target,
              std::initializer_list<Header> headers = {}, std::string_view peer = "127.0.0.1:50123",
              std::string_view proto = "HTTP/1.1") {
    for (const Header& h : headers) {
      fields_.push_back({Keep(h.first), Keep(h.second)});
      if (Lower(h.first) == "host") request_.host = fields_.back().value;
      if (Lower(h.first) == "content-length")
        request_.contentLength = std::stoll(std::string(h.second));
    }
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
    request_.path = Keep(Decode(request_.rawPath));
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  http::Request& get() { return request_; }

 private:
  static std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return out;
  }
  static std::string Decode(std::string_view s) {
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  std::string_view Keep(std::string_view s) {
    strings_.emplace_back(s);
    return strings_.back();
  }

  std::deque<std::string> strings_;
  std::vector<http::Field> fields_;
  http::Request request_;
};

class FakeResponse : public http::Response {
 public:
  // head: the request was HEAD (bytes counted, not kept).
  explicit FakeResponse(bool head = false) : head_(head) {}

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
    if (!head_) body += data;
    return {static_cast<int64_t>(data.size()), Error()};
  }

  void AdoptFile(UniqueFd file) override { file_ = std::move(file); }
  http::WriteResult WriteFileRange(int64_t, int64_t length) override {
    if (!wrote_) WriteHeader(200);
    return {length, Error()};
  }

  // Starts over for another request, keeping storage.
  void Reset() {
    header_.Clear();
    body.clear();
    sentHeaders.clear();
    writeHeaderCalls = writeCalls = 0;
    wrote_ = false;
    status_ = 0;
  }

  int status() const { return status_; }
  // The value of `name` as it was when the status was written, or "".
  std::string SentHeader(std::string_view name) const {
    for (const auto& [n, v] : sentHeaders) {
      if (http::EqualFold(n, name)) return v;
    }
    return {};
  }
  bool HasSentHeader(std::string_view name) const {
    for (const auto& [n, v] : sentHeaders) {
      if (http::EqualFold(n, name)) return true;
    }
    return false;
  }

  std::string body;
  std::vector<std::pair<std::string, std::string>> sentHeaders;
  int writeHeaderCalls = 0;
  int writeCalls = 0;
  std::string failure;  // non-empty: every Write fails with this text

 private:
  bool head_;
  bool wrote_ = false;
  int status_ = 0;
  http::HeaderMap header_;
  UniqueFd file_;
};

}  // namespace porch::web::testing
