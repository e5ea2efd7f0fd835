// A small JSON value and its encoder (RFC 8259): object members in ascending
// order of their names, strings HTML-safe (see jsonstr.h), compact or
// indented.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace porch::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;  // sorted by name

// Raw: JSON text that encodes itself, used unchanged.
struct Raw {
  std::string text;
};

class Value {
 public:
  Value() = default;  // null
  Value(bool b) : v_(b) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}
  Value(Raw r) : v_(std::move(r)) {}

  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string,
                               std::shared_ptr<Array>, std::shared_ptr<Object>, Raw>;
  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

// Appends the JSON text of v: compact when indent is empty, else one member
// or element per line indented by `indent` per level, ": " after a member's
// name, a closing bracket on its own line at its container's depth, and "{}"
// or "[]" for an empty container. No trailing line feed. Returns true; returns
// false, with out unchanged, when v holds a NaN or an infinite number, which
// JSON cannot express.
bool Encode(std::string& out, const Value& v, std::string_view indent = {});

// Appends {"message":"<text>"} (or its indented form) without building a
// Value: the error body fast path.
void EncodeMessage(std::string& out, std::string_view text, std::string_view indent = {});

}  // namespace porch::json
