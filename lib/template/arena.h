// StringArena: storage for the strings one execution computes (the results
// of print, printf, html and the like), so that rendering a page does not
// allocate per value once the arena has grown to the page's needs.
//
// Kept strings stay valid until Reset; the executor resets the arena when an
// execution ends, and keeps one arena per thread for reuse. Not thread-safe:
// one execution uses it at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace porch::tmpl {

class StringArena {
 public:
  // An empty scratch string to build a result in; the same buffer each
  // call (and a second one for building an input), so use it before asking
  // again.
  std::string& Scratch() {
    scratch_.clear();
    return scratch_;
  }
  std::string& Scratch2() {
    scratch2_.clear();
    return scratch2_;
  }

  // Copies s into the arena. Returns a view of the copy, valid until Reset.
  std::string_view Keep(std::string_view s);

  // The bytes kept since the last Reset.
  size_t size() const { return size_; }

  // Forgets every kept string; up to 128 KiB of memory is kept for reuse,
  // the rest (and every large string) is freed.
  void Reset();

 private:
  static constexpr size_t kChunk = 8192;
  static constexpr size_t kKeptChunks = 16;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t chunk_ = 0;  // the chunk being filled
  size_t used_ = 0;   // bytes used in it
  std::vector<std::unique_ptr<char[]>> large_;
  size_t size_ = 0;
  std::string scratch_;
  std::string scratch2_;
};

}  // namespace porch::tmpl
