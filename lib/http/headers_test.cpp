/*
 * Checks name matching without ASCII case and the header map's edits, comparing the whole map as
 * text so that order and the case of stored names count too. A last test runs one map through
 * several rounds to see that entries left by an earlier round do not show.
 */
#include "lib/http/headers.h"

#include <gtest/gtest.h>

#include "lib/base/ascii.h"

namespace porch::http {
namespace {

TEST(EqualFoldTest, Cases) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case kCases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"HOST", "host", true},
      {"Host", "Hosts", false},
      {"Host", "Hist", false},
      {"@", "`", false},  // differ only in bit 0x20, not letters
      {"[", "{", false},
      {"^", "~", false},
      {"\xc3\xa9", "\xc3\x89", false},  // no folding outside ASCII
      {"a1-B", "A1-b", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AsciiEqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    // The comparison has to be symmetric, so each pair is also tried the other way round.
    EXPECT_EQ(AsciiEqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

std::string Dump(const HeaderMap& m) {
  std::string s;
  for (size_t i = 0; i < m.size(); ++i) {
    s.append(m.name(i)).append(": ").append(m.value(i)).append("\n");
  }
  return s;
}

TEST(HeaderMapTest, AddGetSetDel) {
  HeaderMap m;
  EXPECT_EQ(m.Get("X"), "");
  EXPECT_FALSE(m.Has("X"));
  m.Add("Content-Type", "text/plain");
  m.Add("X-A", "1");
  m.Add("Allow", "GET");
  m.Add("x-a", "2");
  EXPECT_EQ(m.Get("content-type"), "text/plain");
  EXPECT_EQ(m.Get("X-A"), "1");
  EXPECT_TRUE(m.Has("ALLOW"));
  EXPECT_EQ(Dump(m), "Content-Type: text/plain\nX-A: 1\nAllow: GET\nx-a: 2\n");

  m.Set("X-a", "3");  // replaces both values, keeps the first place
  EXPECT_EQ(Dump(m), "Content-Type: text/plain\nX-A: 3\nAllow: GET\n");
  m.Set("New", "n");
  EXPECT_EQ(Dump(m), "Content-Type: text/plain\nX-A: 3\nAllow: GET\nNew: n\n");
  m.Add("allow", "HEAD");
  // Removes GET from the middle and the HEAD just added at the end; New closes the gap.
  m.Del("Allow");
  EXPECT_EQ(Dump(m), "Content-Type: text/plain\nX-A: 3\nNew: n\n");
  m.Del("missing");
  EXPECT_EQ(m.size(), 3u);
  m.Set("Empty", "");
  // Get gives an empty view for a missing field too; only Has tells the two apart.
  EXPECT_TRUE(m.Has("empty"));
  EXPECT_EQ(m.Get("empty"), "");
}

TEST(HeaderMapTest, ClearReusesEntries) {
  HeaderMap m;
  for (int round = 0; round < 3; ++round) {
    m.Clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_FALSE(m.Has("A"));
    m.Add("A", "a-long-value-that-needs-heap-storage-in-std-string");
    m.Add("B", "b");
    m.Del("A");
    // Takes over the entry that held A, whose long value must be fully replaced.
    m.Add("C", "c");
    EXPECT_EQ(Dump(m), "B: b\nC: c\n");
  }
}

}  // namespace
}  // namespace porch::http
