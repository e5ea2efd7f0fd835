#include "lib/mime/mime.h"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

namespace porch::mime {
namespace {

// The process table holds the built-in entries plus whatever this machine's
// type files add; these lookups come out the same on every machine, since
// glob files never replace built-in entries and mime.types files agree on
// these types.
TEST(TypeByExtension, Lookups) {
  struct Case {
    const char* ext;
    const char* want;
  };
  const Case cases[] = {
      {".png", "image/png"},
      {".PNG", "image/png"},
      {".Png", "image/png"},
      {".gif", "image/gif"},
      {".JPG", "image/jpeg"},
      {".pdf", "application/pdf"},
      {"", ""},
      {".", ""},
      {"png", ""},
      {".porch-no-such-extension", ""},
      {".PORCH-NO-SUCH-EXTENSION", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeByExtension(c.ext), c.want) << c.ext;
}

TEST(TypeByExtension, ConcurrentLookupsAgree) {
  std::vector<std::thread> threads;
  std::vector<std::string_view> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] {
      for (int k = 0; k < 1000; ++k) got[i] = TypeByExtension(".Png");
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::string_view g : got) EXPECT_EQ(g, "image/png");
}

}  // namespace
}  // namespace porch::mime
