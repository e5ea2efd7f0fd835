/*
 * Table-driven checks of the helpers that decode a path parameter, clean a path, judge a file
 * name, resolve an asset directory and write a redirect target. Each test walks its own table of
 * inputs and exact expected results, and no state passes between tests or rows. The checks are
 * EXPECT ones that print the row's input, so one failing row does not hide those after it.
 */
#include "web/static/names.h"

#include <gtest/gtest.h>

#include <string>

namespace porch::web {
namespace {

// Decoding is a single pass: "a%2520b.png" becomes "a%20b.png", not "a b.png". A "+" stays a plus,
// and hex digits count in either case. Success says nothing about the result's fitness as a file
// name: "%2e%2e/x", "%00" and "%ff%FE" all decode here, while the IsValidFileName table refuses
// names of those kinds.
TEST(UnescapePathParam, Decodes) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // The NUL row gives its length explicitly, because a view built from the literal alone would be
  // empty.
  const Case cases[] = {
      {"", ""},
      {"/logo.png", "/logo.png"},
      {"a%20b.png", "a b.png"},
      {"a%2520b.png", "a%20b.png"},
      {"sub%2Flogo.png", "sub/logo.png"},
      {"sub%2flogo.png", "sub/logo.png"},
      {"%2e%2e/x", "../x"},
      {"a+b", "a+b"},
      {"%00", std::string_view("\0", 1)},
      {"%ff%FE", "\xff\xfe"},
      {"%41%42%43", "ABC"},
  };
  for (const Case& c : cases) {
    // No row expects this text, so a result that was appended, or not written at all for the empty
    // input, would show.
    std::string out = "stale";
    Error err = UnescapePathParam(c.in, out);
    EXPECT_TRUE(err.ok()) << c.in << ": " << err.Text();
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// The error quotes at most three bytes from the "%" that fails, fewer at the end of the input. In
// "%%41" the first "%" is the bad one, so the quote is "%%4".
TEST(UnescapePathParam, ErrorQuotesTheEscape) {
  struct Case {
    std::string_view in;
    std::string_view text;
  };
  // The expected texts are raw strings, so "\n" in them is a backslash and a letter. A complete
  // "é" is quoted as it is, but the three-byte limit cuts the euro sign after two of its bytes,
  // and those appear as "\xe2\x82".
  const Case cases[] = {
      {"/%zz", R"(failed to unescape path variable: invalid URL escape "%zz")"},
      {"/a%", R"(failed to unescape path variable: invalid URL escape "%")"},
      {"/a%4", R"(failed to unescape path variable: invalid URL escape "%4")"},
      {"/a%4g.png", R"(failed to unescape path variable: invalid URL escape "%4g")"},
      {"%%41", R"(failed to unescape path variable: invalid URL escape "%%4")"},
      {"%\"\\", R"(failed to unescape path variable: invalid URL escape "%\"\\")"},
      {"%\n\x01", R"(failed to unescape path variable: invalid URL escape "%\n\x01")"},
      {"%\xc3\xa9", R"(failed to unescape path variable: invalid URL escape "%é")"},
      {"%\xe2\x82\xac", R"(failed to unescape path variable: invalid URL escape "%\xe2\x82")"},
      {"%41%zz%zz", R"(failed to unescape path variable: invalid URL escape "%zz")"},
  };
  for (const Case& c : cases) {
    std::string out;
    Error err = UnescapePathParam(c.in, out);
    EXPECT_EQ(err.Text(), c.text) << c.in;
  }
}

// Cleaning works on the text alone. In "a/../../x" the first ".." cancels "a" and the second has
// nothing left to cancel, so it stays: "../x". After a leading "/" such a ".." is dropped instead,
// as in "/../x". Only an element of exactly two dots goes up; "..." and "..a" are ordinary names.
TEST(CleanPath, Rules) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"logo.png", "logo.png"},
      {"logo.png/", "logo.png"},
      {"./logo.png", "logo.png"},
      {"a/../logo.png", "logo.png"},
      {"a//b.png", "a/b.png"},
      {"/logo.png", "/logo.png"},
      {"../views/index.html", "../views/index.html"},
      {"a/../../x", "../x"},
      {"../../x/..", "../.."},
      {"/../x", "/x"},
      {"/..", "/"},
      {"..", ".."},
      {"a/b/../..", "."},
      {"a/./b/./c/", "a/b/c"},
      {"a/b/c/../../d", "a/d"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"..a/b", "..a/b"},
      {"a/..b", "a/..b"},
      {".hidden", ".hidden"},
      {"sub/", "sub"},
      {"abc/def/..//..///ghi", "ghi"},
      {"/a/b/../../..", "/"},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    CleanPath(c.in, out);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(IsValidFileName, Rules) {
  struct Case {
    std::string_view name;
    bool ok;
  };
  // The explicit length 3 keeps the NUL in the view; otherwise the row would test plain "a". In
  // the first overlong row, 0xC0 0xAF carries the payload bits of 0x2F, a "/" that a byte-wise
  // search for slashes would not see.
  const Case cases[] = {
      {".", true},
      {"logo.png", true},
      {"sub/logo.png", true},
      {"a b.png", true},
      {"caf\xc3\xa9.png", true},
      {"\xf0\x9f\x98\x80.png", true},
      {"...", true},
      {"..a", true},
      {"", false},
      {"/logo.png", false},
      {"/", false},
      {"..", false},
      {"../views/index.html", false},
      {"../..", false},
      {std::string_view("a\0b", 3), false},
      {"\xff.png", false},
      {"\xc3", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf0\x9f\x98", false},      // truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidFileName(c.name), c.ok) << c.name;
  }
}

// An absolute directory replaces the root, and a relative one is joined to it and then cleaned.
// The result may therefore lie outside the root: "/srv/site" with "../other" gives "/srv/other".
// An empty root keeps the directory relative rather than making it "/images".
TEST(ResolveAssetDir, Rules) {
  struct Case {
    std::string_view root, dir, want;
  };
  const Case cases[] = {
      {"/srv/site", "images", "/srv/site/images"},
      {"/srv/site", "css", "/srv/site/css"},
      {"/srv/site/", "./images/", "/srv/site/images"},
      {"/srv/site", "/var/www", "/var/www"},
      {"/srv/site", "/var//www/../img", "/var/img"},
      {"/srv/site", "../other", "/srv/other"},
      {"/srv/site", "", "/srv/site"},
      {"/", "images", "/images"},
      {"", "images", "images"},
      {"", "./images//", "images"},
      {"", "../images", "../images"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveAssetDir(c.root, c.dir), c.want) << c.root << " + " << c.dir;
  }
}

// A leading run of two or more slashes and backslashes shrinks to one "/", since browsers read
// "//host/" as another host. A lone backslash stays. CR, LF and DEL are percent-encoded, so the
// target cannot end its header line, while spaces and UTF-8 bytes pass unchanged.
TEST(AppendSafeLocation, Rules) {
  struct Case {
    std::string_view target, want;
  };
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"\\", "\\"},
      {"/images/", "/images/"},
      {"/images/sub/", "/images/sub/"},
      {"//evil.example/", "/evil.example/"},
      {"/\\evil.example/", "/evil.example/"},
      {"\\\\/\\evil/", "/evil/"},
      {"\\/", "/"},
      {"/images/a b/", "/images/a b/"},
      {"/images/x\r\nSet-Cookie: a/", "/images/x%0D%0ASet-Cookie: a/"},
      {"/images/\x7f/", "/images/%7F/"},
      {"/images/caf\xc3\xa9/", "/images/caf\xc3\xa9/"},
  };
  for (const Case& c : cases) {
    // The prefix must survive, which shows that the function appends to its output instead of
    // replacing it.
    std::string out = "Location: ";
    AppendSafeLocation(out, c.target);
    EXPECT_EQ(out, "Location: " + std::string(c.want)) << c.target;
  }
}

}  // namespace
}  // namespace porch::web
