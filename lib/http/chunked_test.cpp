/*
 * Runs the chunked-body decoder over a table of well-formed, unfinished and malformed bodies and
 * checks its status, data count and consumed count. Each table body is fed whole, byte by byte and
 * at random cuts through one helper, so a result that depends on where the input was split fails.
 * Two further tests call the decoder directly: one for what it answers after a body has ended or
 * failed, one for the announced size that the connection code compares with its body limit.
 */
#include "lib/http/chunked.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace porch::http {
namespace {

struct ChunkCase {
  const char* name;
  std::string_view body;
  ChunkedDecoder::Status status;
  // Counted for malformed bodies as well: "data too long" expects 5, the bytes taken before the
  // failure.
  int64_t data;     // chunk-data bytes seen
  // The 0 in the other rows is never compared.
  size_t consumed;  // for kDone: bytes up to the end of the body
};

constexpr auto kDone = ChunkedDecoder::Status::kDone;
constexpr auto kMore = ChunkedDecoder::Status::kNeedMore;
constexpr auto kErr = ChunkedDecoder::Status::kError;

// The table below holds views into these strings, so they must stay defined before it. The limit
// counts from the ";": 1 + 4095 = 4096 bytes just fits, and one more "x" is refused.
const std::string kLongExtension = "1;" + std::string(4095, 'x') + "\r\na\r\n0\r\n\r\n";
const std::string kTooLongExtension = "1;" + std::string(4096, 'x') + "\r\na\r\n0\r\n\r\n";
const std::string kLongTrailer = "0\r\nX: " + std::string(20000, 'y') + "\r\n\r\n";

// Expected values must hold for every split of the body. In "hex sizes", A and 1f announce 10 + 31
// = 41 data bytes, and the framing brings the total to 15 + 37 + 5 = 57. "17 digits" has the value
// 1, so it is the digit count that is refused there, not the size.
const ChunkCase kChunkCases[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", kDone, 5, 15},
    {"next request follows", "5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1", kDone, 5, 15},
    {"empty body", "0\r\n\r\n", kDone, 0, 5},
    {"hex sizes", "A\r\n0123456789\r\n1f\r\n0123456789012345678901234567890\r\n0\r\n\r\n", kDone,
     41, 57},
    {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", kDone, 5, 20},
    {"extensions", "5;a=b;c=\"d e\"\r\nhello\r\n0;z\r\n\r\n", kDone, 5, 29},
    {"space before extension", "5 \t;a\r\nhello\r\n0\r\n\r\n", kDone, 5, 19},
    {"trailers", "1\r\nx\r\n0\r\nX-T: v\r\nY:\r\n\r\n", kDone, 1, 23},
    {"longest extension", kLongExtension, kDone, 1, kLongExtension.size()},
    {"largest size", "7fffffffffffffff\r\nabc", kMore, 3, 0},
    {"partial chunk", "5\r\nhel", kMore, 3, 0},
    {"partial size line", "5", kMore, 0, 0},
    {"partial trailers", "0\r\nX: y\r\n", kMore, 0, 0},
    {"bare LF after size", "5\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"bare LF after data", "5\r\nhello\n0\r\n\r\n", kErr, 5, 0},
    {"other byte for the CR after data", "5\r\nhelloX\n0\r\n\r\n", kErr, 5, 0},
    {"bare LF at end", "0\r\n\n", kErr, 0, 0},
    {"bare CR", "5\rhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"data too long", "5\r\nhelloX\r\n0\r\n\r\n", kErr, 5, 0},
    {"no size", "\r\nhello\r\n", kErr, 0, 0},
    {"sign", "+5\r\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"negative", "-5\r\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"space before size", " 5\r\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"space after size", "5 \r\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"17 digits", "00000000000000001\r\nx\r\n0\r\n\r\n", kErr, 0, 0},
    {"size overflow", "8000000000000000\r\n", kErr, 0, 0},
    {"extension too long", kTooLongExtension, kErr, 0, 0},
    {"control byte in extension", "5;a\x01\r\nhello\r\n0\r\n\r\n", kErr, 0, 0},
    {"trailer without colon", "0\r\nbad\r\n\r\n", kErr, 0, 0},
    {"trailer with an empty name", "0\r\n: v\r\n\r\n", kErr, 0, 0},
    {"trailer obs-fold", "0\r\nX: a\r\n b\r\n\r\n", kErr, 0, 0},
    {"trailers too long", kLongTrailer, kErr, 0, 0},
};

// Feeds the body in pieces that end at each offset in cuts, which must ascend, then at the body's
// end. Cuts {1, 3} of a 5-byte body give [0,1), [1,3) and [3,5). Stops early once the status is
// final.
void FeedAll(ChunkedDecoder& d, std::string_view body, const std::vector<size_t>& cuts,
             ChunkedDecoder::Status* status, int64_t* data, size_t* consumed) {
  *status = kMore;
  *data = 0;
  *consumed = 0;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size() && *status == kMore; ++i) {
    size_t to = i < cuts.size() ? cuts[i] : body.size();
    size_t used = 0;
    *status = d.Feed(body.substr(from, to - from), &used, data);
    *consumed += used;
    // A decoder that asks for more must have taken the whole piece, since the next piece starts at
    // the cut and leftover bytes would be lost.
    if (*status == kMore) {
      EXPECT_EQ(used, to - from);
    }
    from = to;
  }
}

TEST(ChunkedDecoderTest, Table) {
  // The fixed seed gives the same cuts on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<size_t>> splits;
    splits.push_back({});  // in one piece
    std::vector<size_t> bytes;
    for (size_t i = 1; i < c.body.size(); ++i) bytes.push_back(i);
    splits.push_back(bytes);  // byte by byte
    for (int r = 0; r < 5; ++r) {
      std::vector<size_t> cuts;
      for (size_t i = 1; i < c.body.size(); ++i) {
        if (rng() % 4 == 0) cuts.push_back(i);
      }
      splits.push_back(cuts);
    }
    // Shared by all splits of a row, so Reset is also tested after finished, failed and half-read
    // bodies.
    ChunkedDecoder d;
    for (const auto& cuts : splits) {
      d.Reset();
      ChunkedDecoder::Status status;
      int64_t data;
      size_t consumed;
      FeedAll(d, c.body, cuts, &status, &data, &consumed);
      ASSERT_EQ(status, c.status) << cuts.size() << " cuts";
      EXPECT_EQ(data, c.data);
      if (status == kDone) {
        EXPECT_EQ(consumed, c.consumed);
      }
      if (status == kMore) {
        EXPECT_EQ(consumed, c.body.size());
      }
    }
  }
}

TEST(ChunkedDecoderTest, StaysDoneAndStaysFailed) {
  ChunkedDecoder d;
  size_t used = 1;
  int64_t data = 0;
  ASSERT_EQ(d.Feed("0\r\n\r\n", &used, &data), kDone);
  // The first call left used at 5, so the 0 below shows that a finished decoder still sets it and
  // leaves the next bytes alone.
  EXPECT_EQ(d.Feed("5\r\n", &used, &data), kDone);
  EXPECT_EQ(used, 0u);
  d.Reset();
  ASSERT_EQ(d.Feed("x", &used, &data), kErr);
  // Even a well-formed body is refused after a failure, until Reset.
  EXPECT_EQ(d.Feed("0\r\n\r\n", &used, &data), kErr);
  d.Reset();
  EXPECT_EQ(d.Feed("0\r\n\r\n", &used, &data), kDone);
}

TEST(ChunkedDecoderTest, AnnouncesDataBeforeItArrives) {
  struct Case {
    const char* name;
    std::string_view body;
    int64_t announced;
  };
  // Sizes are hexadecimal, so "10" announces 16. It counts only once a byte after the digits ends
  // the number, since another digit could still follow; a ";" is enough.
  const Case cases[] = {
      {"nothing yet", "", 0},
      {"size digits only", "10", 0},
      {"size line, no data", "10\r\n", 16},
      {"size with extension", "10;x=y", 16},
      {"part of the data", "10\r\nabc", 16},
      {"two chunks", "3\r\nabc\r\n4\r\nab", 7},
      {"last chunk", "3\r\nabc\r\n0\r\n\r\n", 3},
      {"largest size", "7fffffffffffffff\r\n", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedDecoder d;
    size_t used = 0;
    int64_t data = 0;
    // Finished and unfinished bodies are mixed here, so only failure is ruled out.
    ASSERT_NE(d.Feed(c.body, &used, &data), kErr);
    EXPECT_EQ(d.announced(), c.announced);
    d.Reset();
    EXPECT_EQ(d.announced(), 0);
  }
}

}  // namespace
}  // namespace porch::http
