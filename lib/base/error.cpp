/*
 * Makes errors from an owned text, a borrowed static value or a shared one, all held behind one
 * pointer. A null pointer means ok and adds no text.
 */
#include "lib/base/error.h"

namespace porch {
namespace {

// Local to this file, so code elsewhere cannot name it in As and reads only its text.
class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  void AppendText(std::string& out) const override { out += text_; }

 private:
  std::string text_;
};

}  // namespace

Error Error::Plain(std::string text) {
  return Error(std::make_shared<const PlainError>(std::move(text)));
}

Error Error::Static(const ErrorValue& value) {
  // Aliasing constructor with an empty owner: no control block, no counting.
  return Error(std::shared_ptr<const ErrorValue>(std::shared_ptr<const void>(), &value));
}

Error Error::Of(std::shared_ptr<const ErrorValue> value) { return Error(std::move(value)); }

std::string Error::Text() const {
  std::string out;
  AppendText(out);
  return out;
}

void Error::AppendText(std::string& out) const {
  if (value_) value_->AppendText(out);
}

}  // namespace porch
