/*
 * Tests the extension table through its public calls: built-in hits and misses, the order in which
 * the two maps are tried, the refusal of a bad media type, and extensions longer than
 * kLowerBuffer. Each test fills a table of its own, so their order does not matter.
 */
#include "lib/mime/type_table.h"

#include <gtest/gtest.h>

#include <string>

namespace porch::mime {
namespace {

TEST(TypeTable, BuiltinLookups) {
  TypeTable table;
  table.InstallBuiltins();
  EXPECT_EQ(table.size(), 16u);
  // At 501 bytes this is far beyond the longest built-in key (5 bytes, such as ".avif"), so Find
  // gives up on length alone. The case array keeps only its c_str pointer, so the string must
  // outlive the loop.
  const std::string longExt = "." + std::string(500, 'A');
  struct Case {
    const char* ext;
    const char* want;
  };
  const Case cases[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".PNG", "image/png"},
      {".Jpg", "image/jpeg"},
      {".HTML", "text/html; charset=utf-8"},
      {"", ""},
      {".", ""},
      {"png", ""},
      {".png ", ""},
      {".pngx", ""},
      {".unknown", ""},
      {longExt.c_str(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(table.Find(c.ext), c.want) << c.ext;
}

TEST(TypeTable, AsWrittenBeforeLowerCase) {
  TypeTable table;
  ASSERT_TRUE(table.Set(".C", "text/x-c++src"));
  EXPECT_TRUE(table.HasExactly(".C"));
  EXPECT_FALSE(table.HasExactly(".c"));
  EXPECT_EQ(table.Find(".c"), "text/x-c++src; charset=utf-8");  // through the lower-case copy
  // This overwrites the lower-case copy that ".C" left under ".c", but not the as-written ".C"
  // entry, so the two spellings now give different types.
  ASSERT_TRUE(table.Set(".c", "text/x-csrc"));
  EXPECT_EQ(table.Find(".C"), "text/x-c++src; charset=utf-8");
  EXPECT_EQ(table.Find(".c"), "text/x-csrc; charset=utf-8");
}

TEST(TypeTable, SetRefusesBadMediaType) {
  TypeTable table;
  EXPECT_FALSE(table.Set(".x", "not a type"));
  EXPECT_FALSE(table.HasExactly(".x"));
  EXPECT_EQ(table.Find(".x"), "");
  EXPECT_EQ(table.size(), 0u);
}

TEST(TypeTable, ExtensionsLongerThanTheStackBuffer) {
  TypeTable table;
  // One dot and 74 letters make 75 bytes, past the 64-byte buffer, so the upper-case lookup folds
  // in a heap string. Adding one more "Q" gives 76, over the longest key, and is refused before
  // folding.
  std::string ext = "." + std::string(TypeTable::kLowerBuffer + 10, 'q');
  ASSERT_TRUE(table.Set(ext, "application/x-long"));
  std::string upper = ext;
  for (char& c : upper) c = (c == 'q') ? 'Q' : c;
  EXPECT_EQ(table.Find(ext), "application/x-long");
  EXPECT_EQ(table.Find(upper), "application/x-long");
  EXPECT_EQ(table.Find(upper + "Q"), "");
}

}  // namespace
}  // namespace porch::mime
