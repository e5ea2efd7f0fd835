// Scratch buffers reused from one request to the next (per thread or per
// connection): ReleaseIfLarge gives the storage of one back once a rare
// large request has grown it, so that a burst of large answers does not stay
// resident for good while ordinary requests keep reusing theirs.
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

}  // namespace porch
