// Scratch storage reused from one request to the next on the same thread.
//
// ThreadScratch is the one home of per-thread buffers: each use names its
// own (a tag type), so that two uses never share one. A handler runs to its
// end on one thread, so nothing else touches a thread's scratch while a
// use holds it; a use must not call code that takes the same scratch again.
// ScratchString is the usual way to hold a string one: empty when taken,
// and its storage given back when a rare large request grew it past what is
// kept (ReleaseIfLarge), so that a burst of large answers does not stay
// resident for good while ordinary requests keep reusing theirs. Scratch
// lives until its thread ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace porch {

// Storage a scratch buffer keeps between requests: what an ordinary page,
// file name or log line needs many times over.
inline constexpr size_t kKeptScratchBytes = 64 * 1024;

// Empties `buffer` and gives its storage back when it holds more than
// `maxKept` bytes; otherwise leaves it as it is.
inline void ReleaseIfLarge(std::string& buffer, size_t maxKept = kKeptScratchBytes) {
  if (buffer.capacity() > maxKept) std::string().swap(buffer);
}
template <class T>
void ReleaseIfLarge(std::vector<T>& buffer, size_t maxKept = kKeptScratchBytes) {
  if (buffer.capacity() * sizeof(T) > maxKept) std::vector<T>().swap(buffer);
}

// The calling thread's T for the use `Use` names (a type of the user's, or
// T itself for a struct of its own), made on first use.
template <class T, class Use = T>
T& ThreadScratch() {
  thread_local T scratch;
  return scratch;
}

// The thread's string for `Use`, empty, for the life of this object; then
// its storage is given back if it grew past kMaxKept bytes.
template <class Use, size_t kMaxKept = kKeptScratchBytes>
class ScratchString {
 public:
  ScratchString() : text_(ThreadScratch<std::string, Use>()) { text_.clear(); }
  ~ScratchString() { ReleaseIfLarge(text_, kMaxKept); }
  ScratchString(const ScratchString&) = delete;
  ScratchString& operator=(const ScratchString&) = delete;

  std::string& get() { return text_; }

 private:
  std::string& text_;
};

}  // namespace porch
