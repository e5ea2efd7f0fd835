// StringArena: kept strings stay intact while more are kept, across chunk
// boundaries and for large strings, until Reset.
#include "lib/template/arena.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace porch::tmpl {
namespace {

TEST(StringArena, KeptStringsStayValid) {
  StringArena arena;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<std::string, std::string_view>> kept;
    for (int i = 0; i < 3000; ++i) {
      // Sizes from 0 to well past a chunk, so chunks fill up and large
      // strings are made.
      std::string s(static_cast<size_t>((i * 37) % 5000), static_cast<char>('a' + i % 26));
      std::string& scratch = arena.Scratch();
      scratch = s;
      kept.emplace_back(s, arena.Keep(scratch));
    }
    size_t total = 0;
    for (const auto& [want, view] : kept) {
      ASSERT_EQ(view, want);
      total += want.size();
    }
    EXPECT_EQ(arena.size(), total);
    arena.Reset();
    EXPECT_EQ(arena.size(), 0u);
  }
}

TEST(StringArena, ScratchBuffersAreSeparate) {
  StringArena arena;
  std::string& a = arena.Scratch();
  a = "first";
  std::string& b = arena.Scratch2();
  b = "second";
  EXPECT_EQ(arena.Keep(a), "first");
  EXPECT_EQ(arena.Keep(b), "second");
  EXPECT_TRUE(arena.Scratch().empty());
}

}  // namespace
}  // namespace porch::tmpl
