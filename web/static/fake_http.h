// Test doubles for the HTTP server's side of a request: a Request built from
// a target and header fields, and a Response that records what a handler
// writes (status, the header fields as they stood at WriteHeader, memory
// bytes and file ranges) and reads the file ranges back on demand.
// For tests only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/fd.h"
#include "lib/base/hex.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace porch::testing {

// Percent-decodes s ("%" and two hex digits; anything else kept).
inline std::string DecodePercent(std::string_view s) {
  constexpr auto hex = HexDigitValue;
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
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
  FakeRequest(std::string method, std::string target,
              std::vector<std::pair<std::string, std::string>> fields = {})
      : method_(std::move(method)), target_(std::move(target)), fieldText_(std::move(fields)) {
    size_t q = target_.find('?');
    rawPath_ = target_.substr(0, q);
    query_ = q == std::string::npos ? "" : target_.substr(q + 1);
    path_ = DecodePercent(rawPath_);
    for (const auto& [name, value] : fieldText_) fields_.push_back({name, value});
    request_.method = method_;
    request_.target = target_;
    request_.rawPath = rawPath_;
    request_.path = path_;
    request_.query = query_;
    request_.host = "localhost";
    request_.proto = "HTTP/1.1";
    request_.fields = fields_;
    request_.peer = "127.0.0.1:40000";
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  http::Request& get() { return request_; }

 private:
  std::string method_, target_, rawPath_, path_, query_;
  std::vector<std::pair<std::string, std::string>> fieldText_;
  std::vector<http::Field> fields_;
  http::Request request_;
};

class FakeResponse final : public http::Response {
 public:
  http::HeaderMap& header() override { return header_; }

  void WriteHeader(int status) override {
    if (wroteHeader_) {
      ++extraWriteHeaders;
      return;
    }
    wroteHeader_ = true;
    status_ = status;
    for (size_t i = 0; i < header_.size(); ++i) {
      sentHeaders_.emplace_back(std::string(header_.name(i)), std::string(header_.value(i)));
    }
  }
  bool wroteHeader() const override { return wroteHeader_; }

  http::WriteResult Write(std::string_view data) override {
    if (!wroteHeader_) WriteHeader(200);
    pieces_.push_back(Piece{std::string(data), -1, 0, 0});
    return {static_cast<int64_t>(data.size()), Error()};
  }

  void AdoptFile(UniqueFd file) override { files_.push_back(std::move(file)); }

  http::WriteResult WriteFileRange(int64_t offset, int64_t length) override {
    if (!wroteHeader_) WriteHeader(200);
    if (files_.empty()) return {0, Error::Plain("no file adopted")};
    pieces_.push_back(Piece{{}, static_cast<int>(files_.size()) - 1, offset, length});
    return {length, Error()};
  }

  int status() const { return status_; }
  // The header fields as sent, in order.
  const std::vector<std::pair<std::string, std::string>>& sentHeaders() const {
    return sentHeaders_;
  }
  // The first sent value of `name` (exact name), or nullptr.
  const std::string* Sent(std::string_view name) const {
    for (const auto& [n, v] : sentHeaders_) {
      if (http::EqualFold(n, name)) return &v;
    }
    return nullptr;
  }
  // The names of the sent fields, sorted, joined with ",".
  std::string SentNames() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : sentHeaders_) names.push_back(n);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) {
      if (!out.empty()) out += ',';
      out += n;
    }
    return out;
  }

  // The body: memory pieces as written, file ranges read back from the
  // adopted files now. A short read shows as missing bytes.
  std::string Body() const {
    std::string out;
    for (const Piece& p : pieces_) {
      if (p.file < 0) {
        out += p.data;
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

  int extraWriteHeaders = 0;

 private:
  struct Piece {
    std::string data;
    int file;
    int64_t offset;
    int64_t length;
  };
  http::HeaderMap header_;
  bool wroteHeader_ = false;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> sentHeaders_;
  std::vector<Piece> pieces_;
  std::vector<UniqueFd> files_;
};

}  // namespace porch::testing
