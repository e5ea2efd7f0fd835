// Value: the data a template computes with.
//
// A Value is nil, a bool, an int (64-bit), a float (double), a string (bytes),
// a list of values, or a record. The only record there is is the page data,
// an empty record: it has no fields and prints as "{}".
//
// Values are small and cheap to copy: scalars live inline; a string is a view
// of bytes that are either borrowed (Value::Borrowed: the caller guarantees
// they outlive the value and all its copies, as template literals do) or owned
// through a shared, immutable buffer; a list is a shared, immutable vector.
// Copies never copy bytes.
//
// Thread-safety: a Value is immutable; copies may be read on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace porch::tmpl {

enum class Kind : std::uint8_t { kNil, kBool, kInt, kFloat, kString, kList, kRecord };

class Value {
 public:
  // The nil value.
  Value() = default;

  static Value Bool(bool b);
  static Value Int(std::int64_t i);
  static Value Float(double f);
  // A string that owns a copy of `s`.
  static Value String(std::string s);
  // A string that refers to `s` without copying.
  // REQUIRES: the bytes of s outlive this value and every copy of it.
  static Value Borrowed(std::string_view s);
  static Value List(std::vector<Value> items);
  // The empty record (the page data).
  static Value Record();

  Kind kind() const { return kind_; }
  bool IsNil() const { return kind_ == Kind::kNil; }

  // Accessors; each returns the zero value (false, 0, 0.0, "", empty list)
  // when the value is of another kind.
  bool AsBool() const { return kind_ == Kind::kBool && u_.b; }
  std::int64_t AsInt() const { return kind_ == Kind::kInt ? u_.i : 0; }
  double AsFloat() const { return kind_ == Kind::kFloat ? u_.f : 0.0; }
  std::string_view AsString() const { return kind_ == Kind::kString ? str_ : std::string_view(); }
  const std::vector<Value>& AsList() const;

  // The bytes [pos, pos+n) of a string, sharing its storage (no copy).
  // REQUIRES: kind() == Kind::kString and pos + n <= AsString().size().
  Value Substr(size_t pos, size_t n) const;

  // The truth of the value: false, 0, 0.0, nil, "" and the empty list are
  // false; everything else (the empty record included) is true.
  bool Truth() const;

  // Appends the natural print form: strings as themselves, integers in
  // decimal, true/false, nil as "<nil>", floats by AppendFloat, lists as
  // "[a b c]" (elements in their print form, joined by spaces), the record
  // as "{}".
  void AppendTo(std::string& out) const;

  // The type's name in messages: "nil", "bool", "int", "float", "string",
  // "list" or "record".
  std::string_view TypeName() const;

 private:
  Kind kind_ = Kind::kNil;
  union {
    bool b;
    std::int64_t i;
    double f;
  } u_{};
  std::string_view str_;               // kString: the bytes
  std::shared_ptr<const void> owner_;  // kString (owned) or kList: the storage
};

// Appends f in the shortest form that reads back as the same double: plain
// decimal when the decimal exponent is from -4 to 20 (2.0 -> "2", 0.0001 ->
// "0.0001", 1e20 -> "100000000000000000000"), otherwise exponent form with a
// sign and at least two exponent digits ("1e+21", "1e-05", "1.5e+300").
// NaN and the infinities print as "NaN", "+Inf" and "-Inf".
void AppendFloat(std::string& out, double f);

}  // namespace porch::tmpl
