#include "lib/http/rejection.h"

#include <array>

#include "lib/base/decimal.h"
#include "lib/http/httpdate.h"
#include "lib/http/status.h"

namespace porch::http {
namespace {

struct FixedAnswer {
  Rejection rejection;
  int code;
  std::string_view detail;  // follows the reason phrase on the status line
  std::string_view body;    // "": the status line's code, phrase and detail
  // An empty body with Content-Length 0 and the date, rather than a plain
  // text that ends with the connection.
  bool dated;
};

constexpr FixedAnswer kFixedAnswers[] = {
    {Rejection::kBadRequest, 400, "", "", false},
    {Rejection::kHeaderTooLarge, 431, "", "", false},
    {Rejection::kBadTransferEncoding, 501, "", "Unsupported transfer encoding", false},
    {Rejection::kBadVersion, 505, ": unsupported protocol version", "", false},
    {Rejection::kMissingHost, 400, ": missing required Host header", "", false},
    {Rejection::kMalformedHost, 400, ": malformed Host header", "", false},
    {Rejection::kExpectationFailed, 417, "", "", true},
};
constexpr size_t kCount = sizeof kFixedAnswers / sizeof kFixedAnswers[0];

const FixedAnswer* Find(Rejection rejection) {
  for (const FixedAnswer& a : kFixedAnswers) {
    if (a.rejection == rejection) return &a;
  }
  return nullptr;
}

// "<code> <phrase><detail>", as on the status line.
void AppendStatus(std::string& out, const FixedAnswer& a) {
  AppendDecimal(out, a.code);
  out += ' ';
  out += StatusText(a.code);
  out += a.detail;
}

// The texts of the answers that are not dated, made once.
const std::array<std::string, kCount>& Texts() {
  static const std::array<std::string, kCount> texts = [] {
    std::array<std::string, kCount> t;
    for (size_t i = 0; i < kCount; ++i) {
      const FixedAnswer& a = kFixedAnswers[i];
      if (a.dated) continue;
      t[i] = "HTTP/1.1 ";
      AppendStatus(t[i], a);
      t[i] += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
      if (a.body.empty()) {
        AppendStatus(t[i], a);
      } else {
        t[i] += a.body;
      }
    }
    return t;
  }();
  return texts;
}

}  // namespace

std::string_view RejectionText(Rejection rejection) {
  const FixedAnswer* a = Find(rejection);
  if (a == nullptr) return {};
  return Texts()[static_cast<size_t>(a - kFixedAnswers)];
}

void AppendRejection(std::string& out, Rejection rejection) {
  const FixedAnswer* a = Find(rejection);
  if (a == nullptr) return;
  if (!a->dated) {
    out += Texts()[static_cast<size_t>(a - kFixedAnswers)];
    return;
  }
  out += "HTTP/1.1 ";
  AppendStatus(out, *a);
  out += "\r\nConnection: close\r\nDate: ";
  out += CurrentHttpDate();
  out += "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace porch::http
