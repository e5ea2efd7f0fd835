/*
 * Pins down which byte sequences count as UTF-8 and what they decode to. One table drives both the
 * decoder and the length function, so the two cannot drift apart on these inputs. Further tests
 * cover decoding at an offset, whole texts, and encoding followed by decoding.
 */
#include "lib/base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace porch {
namespace {

TEST(Utf8Test, DecodeOne) {
  struct Case {
    // A std::string rather than a char pointer, so that the NUL row can carry its length; as a C
    // string it would be empty and break the decoder's precondition.
    std::string in;
    size_t wantLen;  // 0: invalid
    uint32_t wantCp;
  };
  // Valid rows include the lowest and highest code point of each length and both neighbours of the
  // surrogate range; the invalid rows lie just outside those bounds or damage one byte.
  const Case cases[] = {
      {"a", 1, 'a'},
      {std::string("\0", 1), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC3\xA9x", 2, 0xE9},  // bytes after the sequence are not read
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x80\xA8", 3, 0x2028},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},  // stray continuation byte
      {"\xBF", 0, 0},
      {"\xC0\x80", 0, 0},          // overlong NUL
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", 0, 0},  // U+110000
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte never used
      {"\xFF", 0, 0},
      {"\xC3", 0, 0},  // cut short
      {"\xE2\x80", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {"\xC3\x28", 0, 0},  // continuation missing
      {"\xE2\x28\xA1", 0, 0},
      {"\xE2\x82\x28", 0, 0},
      {"\xF0\x9F\x28\x80", 0, 0},
      {"\xF0\x9F\x98\x28", 0, 0},
  };
  for (const Case& c : cases) {
    // A marker no row expects as a code point: finding it intact after a failure shows that the
    // decoder left *cp alone.
    uint32_t cp = 0xDEAD;
    EXPECT_EQ(DecodeUtf8(c.in, 0, &cp), c.wantLen) << testing::PrintToString(c.in);
    EXPECT_EQ(Utf8SequenceLength(c.in, 0), c.wantLen) << testing::PrintToString(c.in);
    EXPECT_EQ(cp, c.wantLen == 0 ? 0xDEAD : c.wantCp) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, DecodeAtOffsetSeesOnlyTheRest) {
  const std::string s = "ab\xE2\x82\xAC";
  uint32_t cp = 0;
  EXPECT_EQ(DecodeUtf8(s, 2, &cp), 3u);
  EXPECT_EQ(cp, 0x20ACu);
  // The view ends after E2 82. The third byte still exists in s, so this fails if the decoder
  // looks past the view's end.
  EXPECT_EQ(DecodeUtf8(std::string_view(s).substr(0, 4), 2, &cp), 0u);  // cut short
}

TEST(Utf8Test, IsValid) {
  struct Case {
    std::string in;
    bool want;
  };
  // The faults come after valid text or at the very end, so a check of the first sequence alone
  // would not pass.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"ok\x80", false},
      {"\xC3\xA9\xC3", false},
      {"a\xED\xA0\x80z", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.want) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Test, AppendRoundTrips) {
  // The last code point of each encoded length and the first of the next, where a wrong comparison
  // in the encoder would show.
  const uint32_t points[] = {0, 'A', 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  for (uint32_t want : points) {
    std::string s = "x";
    AppendUtf8(s, want);
    uint32_t got = 0;
    size_t len = DecodeUtf8(s, 1, &got);
    // The decoded length must cover all that was appended after the "x", so surplus bytes would be
    // noticed.
    EXPECT_EQ(len, s.size() - 1) << want;
    EXPECT_EQ(got, want);
  }
  std::string euro;
  AppendUtf8(euro, 0x20AC);
  EXPECT_EQ(euro, "\xE2\x82\xAC");
}

}  // namespace
}  // namespace porch
