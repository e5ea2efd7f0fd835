/*
 * Looks up and edits header fields by linear scan. Only the first used_ entries are live; those
 * behind them are spares whose strings keep their storage, so removal swaps entries past used_
 * instead of erasing them, and Add fills a spare before it grows the vector.
 */
#include "lib/http/headers.h"

#include <utility>

#include "lib/base/ascii.h"

namespace porch::http {

std::string_view HeaderMap::Get(std::string_view name) const {
  for (size_t i = 0; i < used_; ++i) {
    if (AsciiEqualFold(entries_[i].name, name)) return entries_[i].value;
  }
  return {};
}

bool HeaderMap::Has(std::string_view name) const {
  for (size_t i = 0; i < used_; ++i) {
    if (AsciiEqualFold(entries_[i].name, name)) return true;
  }
  return false;
}

void HeaderMap::Set(std::string_view name, std::string_view value) {
  for (size_t i = 0; i < used_; ++i) {
    if (AsciiEqualFold(entries_[i].name, name)) {
      entries_[i].value.assign(value);
      // Drop the later values of the same name, keeping the order of the rest.
      size_t out = i + 1;
      // With X-A, Allow, x-a and New, setting X-A skips x-a and swaps New into its place, so used_
      // falls from 4 to 3.
      for (size_t j = i + 1; j < used_; ++j) {
        if (AsciiEqualFold(entries_[j].name, name)) continue;
        if (out != j) std::swap(entries_[out], entries_[j]);
        ++out;
      }
      used_ = out;
      return;
    }
  }
  Add(name, value);
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  // Growing may move the strings, so neither argument may view this map's own entries.
  if (used_ == entries_.size()) entries_.emplace_back();
  Entry& e = entries_[used_++];
  e.name.assign(name);
  e.value.assign(value);
}

void HeaderMap::Del(std::string_view name) {
  // Swapping moves the removed entries, with their storage, past used_.
  size_t out = 0;
  for (size_t j = 0; j < used_; ++j) {
    if (AsciiEqualFold(entries_[j].name, name)) continue;
    if (out != j) std::swap(entries_[out], entries_[j]);
    ++out;
  }
  used_ = out;
}

}  // namespace porch::http
