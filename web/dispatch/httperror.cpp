/*
 * Builds errors that carry a status code, either newly allocated or taken from a table of
 * predefined ones. The first predefined lookup fills the table with the codes that have a reason
 * phrase, and later lookups only index into it. An error's text includes the full text of its
 * inner error.
 */
#include "web/dispatch/httperror.h"

#include <memory>
#include <optional>

#include "lib/base/decimal.h"
#include "lib/http/status.h"

namespace porch::web {
namespace {

// One static HttpError for each 4xx and 5xx code that has a reason phrase,
// built on first use and kept for the life of the process.
class PredefinedTable {
 public:
  static constexpr int kFirst = 400;
  static constexpr int kLast = 599;

  PredefinedTable() {
    for (int code = kFirst; code <= kLast; ++code) {
      if (http::StatusText(code).empty()) continue;
      // The Error is made from the object held in values_, so that object must keep its address:
      // the array never grows and each slot is filled once. Code 404 uses slot 4.
      values_[code - kFirst].emplace(code);
      errors_[code - kFirst] = Error::Static(*values_[code - kFirst]);
    }
  }

  const Error& Get(int code) const {
    // Get returns a reference, so the out-of-range answer needs static storage. A code in range
    // without a phrase yields its untouched, default-constructed slot.
    static const Error kOk;
    if (code < kFirst || code > kLast) return kOk;
    return errors_[code - kFirst];
  }

 private:
  std::optional<HttpError> values_[kLast - kFirst + 1];
  Error errors_[kLast - kFirst + 1];
};

const PredefinedTable& Table() {
  static const PredefinedTable* table = new PredefinedTable();  // never destroyed
  return *table;
}

}  // namespace

HttpError::HttpError(int code, std::string message, Error inner)
    : code_(code), message_(std::move(message)), inner_(std::move(inner)) {}

HttpError::HttpError(int code) : code_(code), message_(http::StatusText(code)) {}

void HttpError::AppendText(std::string& out) const {
  out += "code=";
  AppendDecimal(out, code_);
  out += ", message=";
  out += message_;
  if (!inner_.ok()) {
    out += ", internal=";
    inner_.AppendText(out);
  }
}

Error NewHttpError(int code, std::string message, Error inner) {
  return Error::Of(std::make_shared<const HttpError>(code, std::move(message), std::move(inner)));
}

Error PredefinedHttpError(int code) { return Table().Get(code); }

const Error& ErrNotFound() {
  static const Error& e = Table().Get(404);
  return e;
}

const Error& ErrMethodNotAllowed() {
  static const Error& e = Table().Get(405);
  return e;
}

}  // namespace porch::web
