#include "lib/base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>

namespace porch {
namespace {

// Every byte against the C library in the "C" locale, which a test process
// runs in: the classes agree, except that HTML white space has no vertical
// tab, and bytes from 0x80 up belong to no class.
TEST(AsciiTest, ClassesMatchTheCLocale) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool ascii = b < 0x80;
    EXPECT_EQ(IsAsciiDigit(c), ascii && std::isdigit(b) != 0) << b;
    EXPECT_EQ(IsAsciiUpper(c), ascii && std::isupper(b) != 0) << b;
    EXPECT_EQ(IsAsciiLower(c), ascii && std::islower(b) != 0) << b;
    EXPECT_EQ(IsAsciiAlpha(c), ascii && std::isalpha(b) != 0) << b;
    EXPECT_EQ(IsAsciiAlnum(c), ascii && std::isalnum(b) != 0) << b;
    EXPECT_EQ(IsAsciiWhitespace(c), ascii && std::isspace(b) != 0 && b != '\v') << b;
    EXPECT_EQ(AsciiLower(c), ascii ? static_cast<char>(std::tolower(b)) : c) << b;
    EXPECT_EQ(AsciiUpper(c), ascii ? static_cast<char>(std::toupper(b)) : c) << b;
  }
}

TEST(AsciiTest, Folding) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"SCRIPT", "script", true},
      {"script", "scrip", false},
      {"a", "b", false},
      // Bytes that differ only in the 0x20 bit but are not letters.
      {"@", "`", false},
      {"[", "{", false},
      {"\\", "|", false},
      // Bytes from 0x80 up fold to themselves: no Latin-1 or UTF-8 folding.
      {"\xC3\x84", "\xC3\xA4", false},
      {"\xC4", "\xE4", false},
      {"\xC3\xA4", "\xC3\xA4", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiEqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(AsciiEqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(AsciiTest, PrefixAndSubstring) {
  struct Case {
    std::string_view hay, needle;
    bool starts, contains;
  };
  const Case cases[] = {
      {"data-SRC", "data-", true, true},
      {"DATA-src", "data-", true, true},
      {"x-data-src", "data-", false, true},
      {"imgSrc", "src", false, true},
      {"ImgSRC", "src", false, true},
      {"sr", "src", false, false},
      {"s rc", "src", false, false},
      {"anything", "", true, true},
      {"", "", true, true},
      {"", "a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiStartsWithFold(c.hay, c.needle), c.starts) << c.hay << " / " << c.needle;
    EXPECT_EQ(AsciiContainsFold(c.hay, c.needle), c.contains) << c.hay << " / " << c.needle;
  }
}

static_assert(AsciiEqualFold("Title", "TITLE"));
static_assert(AsciiLower('Q') == 'q');

}  // namespace
}  // namespace porch
