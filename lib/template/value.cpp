/*
 * Builds template values and turns them into truth, text and type names. Each factory sets the
 * kind tag together with the storage that kind uses, and the readers here choose by that tag
 * before touching storage. Printing goes through AppendTo, which appends to the caller's buffer,
 * calls itself for list elements and hands floats to AppendFloat.
 */
#include "lib/template/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace porch::tmpl {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.u_.b = b;
  return v;
}

Value Value::Int(std::int64_t i) {
  Value v;
  v.kind_ = Kind::kInt;
  v.u_.i = i;
  return v;
}

Value Value::Float(double f) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.u_.f = f;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  // The view must be taken from the string inside the shared block, not from `s`: a short string
  // may keep its bytes within the object itself, so a view of `s` would dangle. Moving the pointer
  // into owner_ does not move the string.
  auto owned = std::make_shared<const std::string>(std::move(s));
  v.str_ = *owned;
  v.owner_ = std::move(owned);
  return v;
}

Value Value::Borrowed(std::string_view s) {
  Value v;
  v.kind_ = Kind::kString;
  v.str_ = s;
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kList;
  v.owner_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

Value Value::Record() {
  Value v;
  v.kind_ = Kind::kRecord;
  return v;
}

const std::vector<Value>& Value::AsList() const {
  // Static because a reference is returned; a local empty vector would be gone by the time the
  // caller reads it.
  static const std::vector<Value> kEmpty;
  if (kind_ != Kind::kList) return kEmpty;
  // The cast holds because List alone sets kList, and it stores exactly this vector type in
  // owner_.
  return *static_cast<const std::vector<Value>*>(owner_.get());
}

Value Value::Substr(size_t pos, size_t n) const {
  // Copying the whole value carries owner_ along, so a slice of an owned string keeps the buffer
  // alive after the original is gone.
  Value v = *this;
  v.str_ = str_.substr(pos, n);
  return v;
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kNil:
      return false;
    case Kind::kBool:
      return u_.b;
    case Kind::kInt:
      return u_.i != 0;
    case Kind::kFloat:
      return u_.f != 0;
    case Kind::kString:
      return !str_.empty();
    case Kind::kList:
      return !AsList().empty();
    case Kind::kRecord:
      return true;
  }
  return false;
}

void Value::AppendTo(std::string& out) const {
  switch (kind_) {
    case Kind::kNil:
      out += "<nil>";
      break;
    case Kind::kBool:
      out += u_.b ? "true" : "false";
      break;
    case Kind::kInt: {
      // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
      // cannot run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, u_.i);
      out.append(buf, r.ptr);
      break;
    }
    case Kind::kFloat:
      AppendFloat(out, u_.f);
      break;
    case Kind::kString:
      out += str_;
      break;
    case Kind::kList: {
      out += '[';
      const auto& items = AsList();
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ' ';
        items[i].AppendTo(out);
      }
      out += ']';
      break;
    }
    case Kind::kRecord:
      out += "{}";
      break;
  }
}

std::string_view Value::TypeName() const {
  // Indexed by the numeric value of Kind, so the order here must follow the enumerators.
  static constexpr std::string_view kNames[] = {"nil",    "bool", "int",   "float",
                                                "string", "list", "record"};
  return kNames[static_cast<int>(kind_)];
}

void AppendFloat(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest round-trip digits in scientific form: d[.ddd]e±x.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a '+' is stepped over: "e+21" is parsed from
  // "21", "e-05" from "-05".
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  char digits[32];
  size_t n = 0;
  for (char c : mant) {
    if (c != '.') digits[n++] = c;
  }
  if (neg) out += '-';
  if (exp < -4 || exp > 20) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, a);
    out.append(eb, er.ptr);
    return;
  }
  if (exp < 0) {
    out += "0.";
    // 0.00025 arrives as digits "25" with exponent -4, so three zeros follow the point before the
    // digits.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, n);
    return;
  }
  // 1234.5 has digits "12345" and exponent 3, so four digits precede the point. 2000 has the
  // single digit "2" and is padded with three zeros. Zero has exponent 0 and prints as "0", or
  // "-0" when negative.
  size_t intDigits = static_cast<size_t>(exp) + 1;
  if (n <= intDigits) {
    out.append(digits, n);
    out.append(intDigits - n, '0');
  } else {
    out.append(digits, intDigits);
    out += '.';
    out.append(digits + intDigits, n - intDigits);
  }
}

}  // namespace porch::tmpl
