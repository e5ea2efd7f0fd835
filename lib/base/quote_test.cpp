#include "lib/base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace porch {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\tb", R"("a\tb")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01", 1), R"("\x01")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x1f", R"("\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},            // U+00E9 printable
      {"\xE2\x80\x8B", R"("\u200b")"},               // zero-width space
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // U+1F600 printable
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space
      {"\xC2\x85", R"("\u0085")"},                   // C1 control
      {"\xC2\xAD", R"("\u00ad")"},                   // soft hyphen
      {"\xE2\x80\xA8", R"("\u2028")"},               // line separator
      {"\xE2\x80\xAE", R"("\u202e")"},               // right-to-left override
      {"\xE2\x81\xA0", R"("\u2060")"},               // word joiner
      {"\xE3\x80\x80", R"("\u3000")"},               // ideographic space
      {"\xEF\xBB\xBF", R"("\ufeff")"},               // byte order mark
      {"\xEF\xBF\xB9", R"("\ufff9")"},               // annotation anchor
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},          // U+FFFD is a symbol
      {"\xEF\xBF\xBE", R"("\ufffe")"},               // noncharacter
      {"\xEE\x80\x80", R"("\ue000")"},               // private use
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xF4\x8F\xBF\xBD", R"("\U0010fffd")"},       // plane 16 private use
      {"\xF0\x9F\xBF\xBF", R"("\U0001ffff")"},       // plane 1 noncharacter
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},          // euro sign
      {"\xCC\x81", "\"\xCC\x81\""},                  // combining mark
      {"\xE4\xB8\xAD", "\"\xE4\xB8\xAD\""},          // CJK ideograph
      // Bytes that are not valid UTF-8, one \x each.
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xC3", R"("\xc3")"},                          // truncated
      {"\xC3(", R"("\xc3(")"},                        // bad continuation
      {"\xC0\xAF", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xE0\x80\xAF", R"("\xe0\x80\xaf")"},          // overlong
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xF0\x9F\x98", R"("\xf0\x9f\x98")"},          // truncated 4-byte
      {"\xE2\x82\xAC\xff\xE2\x82\xAC", "\"\xE2\x82\xAC\\xff\xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

TEST(QuoteTest, AppendsAfterExistingText) {
  std::string out = "message:";
  AppendQuoted(out, "x\ny");
  EXPECT_EQ(out, R"(message:"x\ny")");
}

}  // namespace
}  // namespace porch
