/*
 * Packs small strings into 8192-byte chunks and gives each string over 2048 bytes its own block.
 * Reset rewinds to the first chunk, so later strings overwrite the earlier ones.
 */
#include "lib/template/arena.h"

#include <cstring>

namespace porch::tmpl {

std::string_view StringArena::Keep(std::string_view s) {
  if (s.empty()) return std::string_view();
  size_ += s.size();
  if (s.size() > kChunk / 4) {
    large_.push_back(std::make_unique<char[]>(s.size()));
    std::memcpy(large_.back().get(), s.data(), s.size());
    return std::string_view(large_.back().get(), s.size());
  }
  // A string never spans chunks: with 7000 bytes used, a 1500-byte one starts the next chunk and
  // 1192 bytes stay unused. After a Reset that next chunk may already exist.
  if (chunks_.empty() || used_ + s.size() > kChunk) {
    if (!chunks_.empty()) ++chunk_;
    if (chunk_ == chunks_.size()) chunks_.push_back(std::make_unique<char[]>(kChunk));
    used_ = 0;
  }
  char* p = chunks_[chunk_].get() + used_;
  std::memcpy(p, s.data(), s.size());
  used_ += s.size();
  return std::string_view(p, s.size());
}

void StringArena::Reset() {
  chunk_ = 0;
  used_ = 0;
  size_ = 0;
  large_.clear();
  // Keep what a typical page needs; give back what an unusual one took.
  if (chunks_.size() > kKeptChunks) chunks_.resize(kKeptChunks);
  if (scratch_.capacity() > kChunk * kKeptChunks) std::string().swap(scratch_);
  if (scratch2_.capacity() > kChunk * kKeptChunks) std::string().swap(scratch2_);
}

}  // namespace porch::tmpl
