#include "lib/base/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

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

TEST(AsciiTest, TokensAndLists) {
  // Exactly the tchar bytes of RFC 9110: letters, digits and these 15.
  const std::string_view specials = "!#$%&'*+-.^_`|~";
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    bool want = IsAsciiAlnum(ch) || specials.find(ch) != std::string_view::npos;
    EXPECT_EQ(IsTokenChar(ch), want) << c;
  }
  EXPECT_TRUE(IsToken("Content-Length"));
  EXPECT_FALSE(IsToken(""));
  EXPECT_FALSE(IsToken("Bad Name"));
  EXPECT_FALSE(IsToken("caf\xC3\xA9"));

  struct Case {
    std::string_view list;
    char separator;
    std::vector<std::string> elements;
  } cases[] = {
      {"", ',', {""}},
      {"close", ',', {"close"}},
      {" keep-alive ,\tclose\t", ',', {"keep-alive", "close"}},
      {"a,,b,", ',', {"a", "", "b", ""}},
      {"a=1; c=\"cv\" ;d", ';', {"a=1", "c=\"cv\"", "d"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    EXPECT_TRUE(ForEachListElement(c.list, c.separator, [&](std::string_view e) {
      got.emplace_back(e);
      return true;
    }));
    EXPECT_EQ(got, c.elements) << c.list;
  }
  int seen = 0;
  EXPECT_FALSE(ForEachListElement("a,b,c", ',', [&](std::string_view e) {
    ++seen;
    return e != "b";
  }));
  EXPECT_EQ(seen, 2);  // stops at the element fn refused
}

static_assert(AsciiEqualFold("Title", "TITLE"));
static_assert(AsciiLower('Q') == 'q');

}  // namespace
}  // namespace porch
