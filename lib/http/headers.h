// HeaderMap: the header fields of a response, name/value pairs in insertion
// order, names matched without regard to ASCII case.
//
// Clear() keeps every string's storage, so a map that serves one request after
// another stops allocating once it has seen its largest response. Not
// thread-safe; owned by one connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace porch::http {

class HeaderMap {
 public:
  // First value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  // Adds a value after the existing ones.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of `name`.
  void Del(std::string_view name);
  void Clear() { used_ = 0; }

  size_t size() const { return used_; }
  std::string_view name(size_t i) const { return entries_[i].name; }
  std::string_view value(size_t i) const { return entries_[i].value; }

 private:
  struct Entry {
    std::string name;
    std::string value;
  };
  std::vector<Entry> entries_;
  size_t used_ = 0;
};

}  // namespace porch::http
