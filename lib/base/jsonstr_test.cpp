/*
 * Checks AppendJsonEscaped in two ways: a table of inputs with their exact output, and special
 * sequences moved through plain text of varying length. Both compare whole strings, so a lost or
 * doubled plain byte fails just as a wrong escape does. The second test matters because the
 * escaper skips plain text eight bytes at a time and handles the rest byte by byte.
 */
#include "lib/base/jsonstr.h"

#include <gtest/gtest.h>

namespace porch {
namespace {

TEST(AppendJsonEscaped, Table) {
  // The fields are string_view so that the NUL case can give its length; converted from a bare
  // literal, it would end at the NUL and be empty.
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string_view("\0", 1), "\\u0000"},
      {"\x01\x1f\x0b", "\\u0001\\u001f\\u000b"},
      {"<>&", "\\u003c\\u003e\\u0026"},
      {"<script>", "\\u003cscript\\u003e"},
      {"\x7f", "\x7f"},  // DEL unchanged
      {"'/", "'/"},
      {"\xC3\xA9", "\xC3\xA9"},                  // é
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // €
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xC2\xB5s", "\xC2\xB5s"},                // µs
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xE2\x80\xA9", "\\u2029"},
      {"\xE2\x80\xAA", "\xE2\x80\xAA"},
      {"\xff", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xC3", "\\ufffd"},                                   // truncated
      {"\xE2\x82", "\\ufffd\\ufffd"},                        // truncated: each byte
      {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong
      {"\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},             // overlong
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},              // U+10FFFF
      {"\xF5\x80", "\\ufffd\\ufffd"},
      {"x\xC3\xA9\"<", "x\xC3\xA9\\\"\\u003c"},
  };
  for (const Case& tc : cases) {
    // The prefix shows that the function appends and keeps what out already holds.
    std::string out = "pre:";
    AppendJsonEscaped(out, tc.in);
    EXPECT_EQ(out, "pre:" + std::string(tc.want)) << testing::PrintToString(std::string(tc.in));
  }
}

TEST(AppendJsonEscaped, SpecialBytesAtEveryOffsetOfLongText) {
  struct Case {
    std::string_view in, want;
  } specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\x1f", "\\u001f"},
      {"\xff", "\\ufffd"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"~", "~"},
  };
  for (const Case& sc : specials) {
    // Lengths 0 to 19 put the special sequence at each offset of an 8-byte word. With before = 10
    // and after = 7, the first word is skipped and the second holds the sequence from its offset
    // 2.
    for (size_t before = 0; before < 20; ++before) {
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string in = std::string(before, 'a') + std::string(sc.in) + std::string(after, 'z');
        std::string want =
            std::string(before, 'a') + std::string(sc.want) + std::string(after, 'z');
        std::string out;
        AppendJsonEscaped(out, in);
        EXPECT_EQ(out, want) << before << " " << after;
      }
    }
  }
}

}  // namespace
}  // namespace porch
