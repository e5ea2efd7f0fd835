/*
 * Checks the multipart texts byte for byte and the computed length against bodies assembled from
 * those same texts. The length cases run from small files up to the int64 limit, where the sum
 * must report no value instead of wrapping.
 */
#include "web/static/multipart.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace porch::web {
namespace {

TEST(Multipart, LengthMatchesTheWrittenBody) {
  const std::string boundary(kBoundaryLength, 'b');
  struct Case {
    std::vector<ByteRange> ranges;
    int64_t size;
    std::string type;
  };
  // The cases vary what the length depends on: offsets of one to four digits, a 13-digit size,
  // out-of-order and repeated ranges, and an empty content type.
  const Case cases[] = {
      {{{0, 2}, {4, 2}}, 10, "text/css; charset=utf-8"},
      {{{9, 1}, {0, 10}}, 10, "image/png"},
      {{{0, 1}, {9, 1}, {99, 1}, {999, 1}, {9999, 1}}, 10000, "application/octet-stream"},
      {{{5, 3}, {5, 3}, {5, 3}}, 1234567890123, ""},
      {{{0, 1}, {1, 1}}, 2, "x/y"},
  };
  for (const Case& c : cases) {
    std::string body;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      AppendPartHead(body, i == 0, boundary, c.ranges[i], c.size, c.type);
      // Filler stands in for the file bytes, as only their count matters here.
      body.append(static_cast<size_t>(c.ranges[i].length), '.');
    }
    AppendClosingDelimiter(body, boundary);
    EXPECT_EQ(MultipartLength(c.ranges, c.size, boundary.size(), c.type.size()),
              static_cast<int64_t>(body.size()))
        << c.size;
  }
}

TEST(Multipart, LengthPastTheLargestInt64IsNone) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::string boundary(kBoundaryLength, 'b');
  struct Case {
    std::vector<ByteRange> ranges;
    int64_t size;
    size_t typeLength;
    bool fits;
  };
  // In the case that fits, the ranges cover kMax - 999 bytes, which leaves 999 for the texts.
  // Those take 360: two heads of 115 fixed bytes, 60 digits in all, one CRLF and a 68-byte closing
  // delimiter.
  const Case cases[] = {
      // The ranges cover the whole file: the texts between them pass the limit.
      {{{0, 1}, {1, kMax - 1}}, kMax, 8, false},
      {{{0, kMax - 1}, {kMax - 1, 1}}, kMax, 0, false},
      // Texts of a few hundred bytes still fit beside the ranges.
      {{{0, 1}, {1, kMax - 1000}}, kMax, 8, true},
      // A type as long as the largest int64 cannot be framed at all.
      {{{0, 1}, {1, 1}}, 2, static_cast<size_t>(kMax), false},
  };
  for (const Case& c : cases) {
    std::optional<int64_t> got = MultipartLength(c.ranges, c.size, boundary.size(), c.typeLength);
    EXPECT_EQ(got.has_value(), c.fits) << c.ranges[1].length;
    if (got) {
      // Strictly greater, because the delimiters and part heads add bytes to any set of ranges.
      EXPECT_GT(*got, c.ranges[0].length + c.ranges[1].length);
    }
  }
}

TEST(Multipart, PartTexts) {
  std::string out;
  AppendPartHead(out, true, "B", ByteRange{4, 2}, 10, "text/css");
  EXPECT_EQ(out, "--B\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/css\r\n\r\n");
  out.clear();
  // Only the first flag differs in kind from the call above: a later part starts with the CRLF
  // that ends the preceding range bytes.
  AppendPartHead(out, false, "B", ByteRange{0, 1}, 1, "t");
  EXPECT_EQ(out, "\r\n--B\r\nContent-Range: bytes 0-0/1\r\nContent-Type: t\r\n\r\n");
  out.clear();
  AppendClosingDelimiter(out, "B");
  EXPECT_EQ(out, "\r\n--B--\r\n");
  out.clear();
  AppendContentRange(out, ByteRange{990, 10}, 1000);
  EXPECT_EQ(out, "bytes 990-999/1000");
}

TEST(Multipart, BoundariesAreFreshHex) {
  char a[kBoundaryLength], b[kBoundaryLength];
  ASSERT_TRUE(NewBoundary(a).ok());
  ASSERT_TRUE(NewBoundary(b).ok());
  std::string sa(a, kBoundaryLength), sb(b, kBoundaryLength);
  EXPECT_EQ(sa.find_first_not_of("0123456789abcdef"), std::string::npos) << sa;
  // Two independent 30-byte draws match with probability 2^-240, so equality means the randomness
  // is not reaching the output.
  EXPECT_NE(sa, sb);
}

}  // namespace
}  // namespace porch::web
