/*
 * Encodes a tree of values by recursion, appending straight to the caller's string. Encoder picks
 * a branch by the kind of value held, and arrays and objects call back into Value one level
 * deeper. A number that cannot be written makes each level return false, and Encode then cuts the
 * string back to its starting length. EncodeMessage writes its single member directly, so its
 * layout must stay in step with Encoder's.
 */
#include "lib/base/json.h"

#include <charconv>
#include <cmath>

#include "lib/base/decimal.h"
#include "lib/base/jsonstr.h"

namespace porch::json {
namespace {

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  AppendJsonEscaped(out, s);
  out += '"';
}

// Numbers as the shortest text that reads back to the same double: plain
// decimals from 1e-6 up to 1e21, exponent form outside, "1e-07" as "1e-7".
bool AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // Ample because fixed form stops below 1e21; 1e300 in fixed form would need 301 digits.
  char buf[64];
  double a = std::fabs(v);
  // Zero is below 1e-6 too, and without the first test would be written in exponent form.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(r.ptr - buf);
  // to_chars writes at least two exponent digits. In "1e-07" the 7 moves over the 0 and n drops
  // from 5 to 4; "1.5e-10" has a 1 there and is left alone. Positive exponents start at 21, so
  // they have no leading zero.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
  return true;
}

class Encoder {
 public:
  Encoder(std::string& out, std::string_view indent) : out_(out), indent_(indent) {}

  bool Value(const json::Value& v, int depth) {
    const auto& s = v.storage();
    // The case numbers are positions in Value::Storage, so a change to the order of its
    // alternatives must be made here as well.
    switch (s.index()) {
      case 0:
        out_ += "null";
        return true;
      case 1:
        out_ += std::get<bool>(s) ? "true" : "false";
        return true;
      case 2:
        AppendDecimal(out_, std::get<int64_t>(s));
        return true;
      case 3:
        return AppendDouble(out_, std::get<double>(s));
      case 4:
        AppendString(out_, std::get<std::string>(s));
        return true;
      case 5:
        return Array(*std::get<std::shared_ptr<json::Array>>(s), depth);
      case 6:
        return Object(*std::get<std::shared_ptr<json::Object>>(s), depth);
      case 7:
        out_ += std::get<Raw>(s).text;
        return true;
    }
    return false;
  }

 private:
  void NewLine(int depth) {
    if (indent_.empty()) return;
    out_ += '\n';
    for (int i = 0; i < depth; ++i) out_ += indent_;
  }

  bool Array(const json::Array& a, int depth) {
    out_ += '[';
    if (a.empty()) {
      out_ += ']';
      return true;
    }
    bool first = true;
    for (const json::Value& e : a) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      if (!Value(e, depth + 1)) return false;
    }
    NewLine(depth);
    out_ += ']';
    return true;
  }

  bool Object(const json::Object& o, int depth) {
    out_ += '{';
    if (o.empty()) {
      out_ += '}';
      return true;
    }
    bool first = true;
    for (const auto& [name, value] : o) {  // std::map: ascending byte order
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      AppendString(out_, name);
      out_ += indent_.empty() ? ":" : ": ";
      if (!Value(value, depth + 1)) return false;
    }
    NewLine(depth);
    out_ += '}';
    return true;
  }

  std::string& out_;
  std::string_view indent_;
};

}  // namespace

bool Encode(std::string& out, const Value& v, std::string_view indent) {
  size_t mark = out.size();
  Encoder e(out, indent);
  if (e.Value(v, 0)) return true;
  // Part of the text may be written by now: an object "a" holding 1 and then a NaN has already
  // added {"a":[1, to out.
  out.resize(mark);
  return false;
}

void EncodeMessage(std::string& out, std::string_view text, std::string_view indent) {
  if (indent.empty()) {
    out += "{\"message\":\"";
  } else {
    out += "{\n";
    out += indent;
    out += "\"message\": \"";
  }
  AppendJsonEscaped(out, text);
  out += indent.empty() ? "\"}" : "\"\n}";
}

}  // namespace porch::json
