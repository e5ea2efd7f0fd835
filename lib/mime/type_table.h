// TypeTable: the map from file-name extension (with its leading ".") to media
// type behind TypeByExtension.
//
// Every entry is kept twice: in one map keyed by the extension as written and
// in one keyed by its lower-case form (ASCII letters folded). Find tries the
// first, then the second. Set replaces existing entries.
//
// Thread-safety: not synchronised. Any number of threads may call the const
// members at once while no thread calls a non-const one. A string_view
// returned by Find stays valid until the entry is replaced or the table goes
// away.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace porch::mime {

class TypeTable {
 public:
  // An empty table; InstallBuiltins adds the 16 built-in entries.
  TypeTable() = default;
  TypeTable(const TypeTable&) = delete;
  TypeTable& operator=(const TypeTable&) = delete;

  // Sets the 16 built-in entries (".avif" ... ".xml").
  void InstallBuiltins();

  // Stores `mediaType` (with "; charset=utf-8" appended to a text type that
  // names no charset) under `ext` and under its lower-case form, replacing
  // what they held. Returns false, and changes nothing, when `mediaType` is not
  // a media type with optional parameters.
  bool Set(std::string_view ext, std::string_view mediaType);

  // True when `ext`, exactly as written, has an entry of its own.
  bool HasExactly(std::string_view ext) const;

  // The media type for `ext`, tried as written and then lower-cased; "" when
  // neither has an entry. Does not allocate unless `ext` is longer than
  // kLowerBuffer and has a possible lower-case match.
  std::string_view Find(std::string_view ext) const;

  // Number of keys in the as-written map.
  size_t size() const { return exact_.size(); }

  static constexpr size_t kLowerBuffer = 64;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  static std::string_view Lookup(const Map& map, std::string_view key);

  Map exact_;
  Map lower_;
  size_t longestLowerKey_ = 0;
};

}  // namespace porch::mime
