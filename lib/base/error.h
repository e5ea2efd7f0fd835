// Error: the failure value of the request path.
//
// An Error is either ok (no failure) or refers to an immutable ErrorValue that
// knows its own text. Copies share the value. A static value (a predefined
// error that lives for the whole process) is referred to without reference
// counting, so passing it around costs no atomic operation. Errors are values:
// nothing on the request path throws.
//
// Thread-safety: an Error may be copied and read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace porch {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // Appends this error's text form to out.
  virtual void AppendText(std::string& out) const = 0;
};

class [[nodiscard]] Error {
 public:
  // The ok value: no failure.
  Error() = default;

  // A plain error whose text is `text`.
  static Error Plain(std::string text);
  // Refers to `value`, which must outlive every copy of the result.
  static Error Static(const ErrorValue& value);
  // Takes shared ownership of `value`; a null value gives ok.
  static Error Of(std::shared_ptr<const ErrorValue> value);

  bool ok() const { return value_ == nullptr; }
  const ErrorValue* value() const { return value_.get(); }

  // The text form; "" when ok.
  std::string Text() const;
  // Appends the text form to out; appends nothing when ok.
  void AppendText(std::string& out) const;

  // The value as T when it is one, else nullptr.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(value_.get());
  }

 private:
  explicit Error(std::shared_ptr<const ErrorValue> v) : value_(std::move(v)) {}
  std::shared_ptr<const ErrorValue> value_;
};

// An error value with a fixed text, for the predefined errors that live for
// the whole process: declare one as a constant and hand it out with
// Error::Static, which costs no allocation and no counting.
class StaticError final : public ErrorValue {
 public:
  explicit constexpr StaticError(std::string_view text) : text_(text) {}
  void AppendText(std::string& out) const override { out += text_; }

 private:
  std::string_view text_;
};

}  // namespace porch
