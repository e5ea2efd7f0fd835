// HttpError: an error value that carries an HTTP answer: a status code, a
// message (by default the code's reason phrase) and an optional inner error.
// Its text is "code=%d, message=%v", with ", internal=%v" when there is an
// inner error. The predefined errors are static values: passing them around
// allocates nothing.
#pragma once

#include <string>

#include "lib/base/error.h"

namespace porch::web {

class HttpError final : public ErrorValue {
 public:
  HttpError(int code, std::string message, Error inner = Error());
  explicit HttpError(int code);  // message: the code's reason phrase

  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const Error& inner() const { return inner_; }
  void AppendText(std::string& out) const override;

 private:
  int code_;
  std::string message_;
  Error inner_;
};

// A new HttpError value.
Error NewHttpError(int code, std::string message, Error inner = Error());

// The predefined error for `code` (4xx and 5xx codes of the phrase table), a
// static value; an ok Error when the table has no such code.
Error PredefinedHttpError(int code);
const Error& ErrNotFound();          // code=404, message=Not Found
const Error& ErrMethodNotAllowed();  // code=405, message=Method Not Allowed

}  // namespace porch::web
