/*
 * Feeds request heads to a RequestParser and compares the status, the refusal reason and the
 * filled ParsedHead with expected values. Most of the cases sit in one table, which is run twice:
 * once with each head given whole to a shared parser, and once grown byte by byte with a new
 * parser for each case. The other tests cover what a table row cannot express: results given
 * before the head is complete, lines split over two calls, field lookup, several requests in one
 * buffer, and the size limit. When a head arrives in pieces, each call passes the buffer from the
 * request's first byte again, not just the new bytes.
 */
#include "lib/http/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace porch::http {
namespace {

using std::string_view_literals::operator""sv;

// Expected outcome of parsing one head. Text members left null are not
// checked; the others are compared for complete heads (and for 417).
struct Want {
  // The defaults describe a complete HTTP/1.1 request without a body on a persistent connection,
  // so a row names just the members in which it differs. The members that are not text have no
  // "unchecked" state: leaving one out of a row still demands its default.
  HeadStatus status = HeadStatus::kComplete;
  Rejection why = Rejection::kNone;
  // Null and "" mean different things in these text members. A row with .host = "" demands an
  // empty host, while a row without .host accepts any.
  const char* method = nullptr;
  const char* rawPath = nullptr;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* host = nullptr;
  BodyKind body = BodyKind::kNone;
  int64_t bodyLength = 0;
  // -1 stands for no length in effect, either because none was sent or because chunked framing
  // overrides it. "Content-Length: 0" gives 0 here, although body is then kNone just as it is
  // without the field.
  int64_t contentLength = -1;
  bool keepAlive = true;
  bool closeAfter = false;
  bool optionsStar = false;
  bool expectContinue = false;
};

struct Case {
  const char* name;
  // Built from a plain literal, the view ends at the first NUL. The row with a NUL in its value
  // therefore needs the sv suffix; without it the head would stop at "X: a" and be merely
  // incomplete.
  std::string_view raw;
  Want want;
};

constexpr HeadStatus kOk = HeadStatus::kComplete;
constexpr HeadStatus kRej = HeadStatus::kRejected;
constexpr Rejection k400 = Rejection::kBadRequest;

// For rows refused with a plain bad request. Such rows need no other members, since Check stops
// after comparing status and reason.
const Want kBad{.status = kRej, .why = k400};

// Rows are independent, and a new one is picked up by both Table and ByteByByte, so its outcome
// must be the same for a whole head and for single bytes. Framing shows how the members combine:
// Content-Length 3 with chunked on HTTP/1.1 gives kChunked, contentLength -1 and closeAfter, while
// the same pair on HTTP/1.0 gives kLength with 3 bytes, still with closeAfter. Lengths are
// compared as numbers, so 7 and 007 agree. In a literal, a \x escape takes in every hex digit
// after it, so the next character must not be one.
const Case kCases[] = {
    // Request line and target forms.
    {"simple",
     "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n",
     {.method = "GET", .rawPath = "/", .path = "/", .query = "", .host = "example.com"}},
    {"bare LF ends lines", "GET /a HTTP/1.1\nHost: h\n\n", {.rawPath = "/a", .host = "h"}},
    {"mixed line ends", "GET /a HTTP/1.1\r\nHost: h\n\r\n", {.rawPath = "/a"}},
    {"leading empty lines", "\r\n\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", {.rawPath = "/x"}},
    {"lower-case method kept", "get / HTTP/1.1\r\nHost: h\r\n\r\n", {.method = "get"}},
    {"query kept as sent",
     "GET /nothing?pretty=%zz HTTP/1.1\r\nHost: h\r\n\r\n",
     {.rawPath = "/nothing", .path = "/nothing", .query = "pretty=%zz"}},
    {"encoded slash",
     "GET /a%2Fb HTTP/1.1\r\nHost: h\r\n\r\n",
     {.rawPath = "/a%2Fb", .path = "/a/b", .query = ""}},
    {"encoded space",
     "GET /images/a%20b.png?x=%41 HTTP/1.1\r\nHost: h\r\n\r\n",
     {.rawPath = "/images/a%20b.png", .path = "/images/a b.png", .query = "x=%41"}},
    {"a hash stays in the query",
     "GET /a?x#f HTTP/1.1\r\nHost: h\r\n\r\n",
     {.rawPath = "/a", .path = "/a", .query = "x#f"}},
    {"a hash stays in the path",
     "GET /a%41#f?x HTTP/1.1\r\nHost: h\r\n\r\n",
     {.rawPath = "/a%41#f", .path = "/aA#f", .query = "x"}},
    {"absolute-form",
     "GET http://example.com:8080/p%41?q=1 HTTP/1.1\r\nHost: other\r\n\r\n",
     {.rawPath = "/p%41", .path = "/pA", .query = "q=1", .host = "example.com:8080"}},
    {"absolute-form without path",
     "GET http://example.com HTTP/1.1\r\nHost: example.com\r\n\r\n",
     {.rawPath = "", .path = "", .host = "example.com"}},
    {"absolute-form query only",
     "GET HTTP://h?a HTTP/1.1\r\nHost: h\r\n\r\n",
     {.rawPath = "", .path = "", .query = "a", .host = "h"}},
    {"OPTIONS *",
     "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
     {.method = "OPTIONS", .rawPath = "*", .path = "*", .optionsStar = true}},
    {"GET * is dispatched", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", {.rawPath = "*"}},
    {"HTTP/2 preface",
     "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
     {.method = "PRI", .rawPath = "*", .host = "", .keepAlive = false, .closeAfter = true}},
    {"CONNECT authority-form",
     "CONNECT example.com:443 HTTP/1.1\r\n\r\n",
     {.method = "CONNECT", .rawPath = "", .host = "example.com:443"}},
    {"raw UTF-8 in path", "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n", {.path = "/caf\xc3\xa9"}},
    {"no request line", "GET /\r\n\r\n", kBad},
    {"two spaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"space after version", "GET / HTTP/1.1 \r\nHost: h\r\n\r\n", kBad},
    {"space before method", " GET / HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"lower-case version", "GET / http/1.1\r\nHost: h\r\n\r\n", kBad},
    {"two-digit minor", "GET / HTTP/1.10\r\nHost: h\r\n\r\n", kBad},
    {"no minor", "GET / HTTP/1\r\nHost: h\r\n\r\n", kBad},
    {"method not a token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"tab in target", "GET /a\tb HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"control byte in target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"DEL in target", "GET /a\x7f HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"relative target", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"short escape", "GET /a%2 HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"escape at end", "GET /a% HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"short escape before query", "GET /a%4?x HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"absolute-form without host", "GET http:///x HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"absolute-form bad authority", "GET http://a\"b/ HTTP/1.1\r\nHost: h\r\n\r\n", kBad},
    {"bare CR in request line", "GET / HTTP/1.1\rHost: h\r\n\r\n", kBad},
    {"bare CR before request line", "\rGET / HTTP/1.1\r\nHost: h\r\n\r\n", kBad},

    // Versions.
    {"HTTP/1.0 closes by default", "GET / HTTP/1.0\r\n\r\n", {.host = "", .keepAlive = false}},
    {"HTTP/1.0 keep-alive",
     "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
     {.keepAlive = true}},
    {"HTTP/1.0 keep-alive and close",
     "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
     {.keepAlive = false}},
    {"Connection: close",
     "GET / HTTP/1.1\r\nHost: h\r\nConnection: foo, Close\r\n\r\n",
     {.keepAlive = false}},
    {"HTTP/1.2 read as 1.1", "GET / HTTP/1.2\r\nHost: h\r\n\r\n", {.keepAlive = true}},
    {"HTTP/2.0",
     "GET / HTTP/2.0\r\nHost: h\r\n\r\n",
     {.status = kRej, .why = Rejection::kBadVersion}},
    {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", {.status = kRej, .why = Rejection::kBadVersion}},
    {"HTTP/3.0 PRI", "PRI * HTTP/3.0\r\n\r\n", {.status = kRej, .why = Rejection::kBadVersion}},
    {"PRI with a path", "PRI / HTTP/2.0\r\n\r\n", {.status = kRej, .why = Rejection::kBadVersion}},

    // Field syntax.
    {"value trimmed", "GET / HTTP/1.1\r\nHost: \t h \t\r\n\r\n", {.host = "h"}},
    {"obs-text in value", "GET / HTTP/1.1\r\nHost: h\r\nX: caf\xc3\xa9\r\n\r\n", {.host = "h"}},
    {"empty value", "GET / HTTP/1.1\r\nHost: h\r\nX:\r\n\r\n", {.host = "h"}},
    {"obs-fold", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n  b\r\n\r\n", kBad},
    {"space before first field", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", kBad},
    {"tab before first field", "GET / HTTP/1.1\r\n\tHost: h\r\n\r\n", kBad},
    {"space before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", kBad},
    {"no colon", "GET / HTTP/1.1\r\nHost: h\r\nX-Foo\r\n\r\n", kBad},
    {"empty name", "GET / HTTP/1.1\r\nHost: h\r\n: x\r\n\r\n", kBad},
    {"name not a token", "GET / HTTP/1.1\r\nHost: h\r\nX(y): x\r\n\r\n", kBad},
    {"control byte in value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", kBad},
    {"NUL in value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\0z\r\n\r\n"sv, kBad},
    {"DEL in value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n", kBad},
    {"bare CR in value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", kBad},
    {"CR CR LF", "GET / HTTP/1.1\r\nHost: h\r\r\n\r\n", kBad},

    // Host.
    {"missing Host", "GET / HTTP/1.1\r\n\r\n", {.status = kRej, .why = Rejection::kMissingHost}},
    {"missing Host on 1.2",
     "GET / HTTP/1.2\r\n\r\n",
     {.status = kRej, .why = Rejection::kMissingHost}},
    {"missing Host with absolute-form",
     "GET http://h/ HTTP/1.1\r\n\r\n",
     {.status = kRej, .why = Rejection::kMissingHost}},
    {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", {.host = ""}},
    {"IPv6 Host", "GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", {.host = "[::1]:8080"}},
    {"Host on 1.0", "GET / HTTP/1.0\r\nhost: a.b\r\n\r\n", {.host = "a.b", .keepAlive = false}},
    {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", kBad},
    {"Host with space",
     "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
     {.status = kRej, .why = Rejection::kMalformedHost}},
    {"Host with slash",
     "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",
     {.status = kRej, .why = Rejection::kMalformedHost}},
    {"Host with brace",
     "GET / HTTP/1.1\r\nHost: a{b\r\n\r\n",
     {.status = kRej, .why = Rejection::kMalformedHost}},
    {"malformed Host on 1.0",
     "GET / HTTP/1.0\r\nHost: a\"b\r\n\r\n",
     {.status = kRej, .why = Rejection::kMalformedHost}},

    // Content-Length.
    {"Content-Length",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n",
     {.body = BodyKind::kLength, .bodyLength = 5, .contentLength = 5}},
    {"Content-Length 0",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
     {.body = BodyKind::kNone, .contentLength = 0}},
    {"Content-Length list",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5 , 5\r\n\r\n",
     {.body = BodyKind::kLength, .bodyLength = 5, .contentLength = 5}},
    {"Content-Length twice",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\ncontent-length: 007\r\n\r\n",
     {.body = BodyKind::kLength, .bodyLength = 7, .contentLength = 7}},
    {"largest Content-Length",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n",
     {.body = BodyKind::kLength, .bodyLength = INT64_MAX, .contentLength = INT64_MAX}},
    {"Content-Length overflow",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", kBad},
    {"Content-Length sign", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", kBad},
    {"Content-Length negative", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", kBad},
    {"Content-Length inner space", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5 5\r\n\r\n",
     kBad},
    {"Content-Length empty", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", kBad},
    {"Content-Length empty element", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5,\r\n\r\n",
     kBad},
    {"Content-Length hex", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0x5\r\n\r\n", kBad},
    {"Content-Length list differs", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5, 6\r\n\r\n",
     kBad},
    {"Content-Length fields differ",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", kBad},

    // Transfer-Encoding.
    {"chunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
     {.body = BodyKind::kChunked, .contentLength = -1}},
    {"chunked in capitals",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:  CHUNKED \r\n\r\n",
     {.body = BodyKind::kChunked}},
    {"chunked with Content-Length",
     "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
     {.body = BodyKind::kChunked, .contentLength = -1, .closeAfter = true}},
    {"gzip",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
     {.status = kRej, .why = Rejection::kBadTransferEncoding}},
    {"gzip, chunked",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     {.status = kRej, .why = Rejection::kBadTransferEncoding}},
    {"empty Transfer-Encoding",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding:\r\n\r\n",
     {.status = kRej, .why = Rejection::kBadTransferEncoding}},
    {"two Transfer-Encodings",
     "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     {.status = kRej, .why = Rejection::kBadTransferEncoding}},
    {"Transfer-Encoding on 1.0",
     "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n",
     {.body = BodyKind::kNone, .keepAlive = false, .closeAfter = true}},
    {"Transfer-Encoding on 1.0 with length",
     "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
     {.body = BodyKind::kLength,
      .bodyLength = 3,
      .contentLength = 3,
      .keepAlive = false,
      .closeAfter = true}},

    // Expect.
    {"100-continue",
     "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n\r\n",
     {.expectContinue = true}},
    {"100-continue on 1.0",
     "POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n",
     {.keepAlive = false, .expectContinue = false}},
    {"empty Expect", "POST / HTTP/1.1\r\nHost: h\r\nExpect:\r\n\r\n", {.expectContinue = false}},
    {"other expectation",
     "POST / HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n",
     {.status = kRej, .why = Rejection::kExpectationFailed, .rawPath = "/", .host = "h"}},
    {"100-continue among others",
     "POST / HTTP/1.1\r\nHost: h\r\nExpect: x, 100-continue\r\n\r\n",
     {.expectContinue = true}},
    {"only commas",
     "POST / HTTP/1.1\r\nHost: h\r\nExpect: ,\r\n\r\n",
     {.status = kRej, .why = Rejection::kExpectationFailed}},
    {"100-continue in another field",
     "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nExpect: x\r\n\r\n",
     {.status = kRej, .why = Rejection::kExpectationFailed}},
};

// Must return void, because ASSERT_EQ leaves the function with a bare return. That return ends
// Check alone: the calling test goes on with its own checks and the next row.
void Check(const Want& want, HeadStatus status, Rejection why, const ParsedHead& got) {
  ASSERT_EQ(status, want.status);
  ASSERT_EQ(why, want.why);
  // Other refusals promise nothing about the head's contents, so there is nothing more to compare.
  // A failed expectation is the exception, since the parser fills the head for it as for a
  // complete one.
  if (status == HeadStatus::kRejected && why != Rejection::kExpectationFailed) return;
  const Request& r = got.request;
  // The guards keep a null expectation out of the comparison, where it would be read as a C
  // string.
  if (want.method) {
    EXPECT_EQ(r.method, want.method);
  }
  if (want.rawPath) {
    EXPECT_EQ(r.rawPath, want.rawPath);
  }
  // path is the decoded form of rawPath: "/a%2Fb" is expected as "/a/b" here and unchanged above.
  // In absolute-form without a path both are empty, not "/".
  if (want.path) {
    EXPECT_EQ(r.path, want.path);
  }
  // The query is expected exactly as sent, so "x=%41" keeps its escape and "pretty=%zz" is
  // accepted, although the same bad escape in the path refuses the request.
  if (want.query) {
    EXPECT_EQ(r.query, want.query);
  }
  if (want.host) {
    EXPECT_EQ(r.host, want.host);
  }
  EXPECT_EQ(got.body, want.body);
  EXPECT_EQ(got.bodyLength, want.bodyLength);
  EXPECT_EQ(r.contentLength, want.contentLength);
  // Persistence and forced closing are separate results. Chunked with a Content-Length on HTTP/1.1
  // leaves keepAlive true and still sets closeAfter, so a caller has to look at both.
  EXPECT_EQ(got.keepAlive, want.keepAlive);
  EXPECT_EQ(got.closeAfter, want.closeAfter);
  EXPECT_EQ(got.optionsStar, want.optionsStar);
  EXPECT_EQ(got.expectContinue, want.expectContinue);
}

TEST(RequestParserTest, Table) {
  // One parser serves all rows without a Reset, so anything left over from a completed or refused
  // head, such as a remembered Content-Length, would disturb the row after it.
  RequestParser parser;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so that a member the parser fails to set shows its default and not the
    // previous row's value.
    ParsedHead head;
    Rejection why = Rejection::kNone;
    HeadStatus status = parser.Parse(c.raw, 1 << 20, &head, &why);
    // Has to come before the next Parse call: the decoded path may lie in the parser's own
    // storage, which the next request reuses.
    Check(c.want, status, why, head);
    if (status == HeadStatus::kComplete) {
      // The head may be shorter than the input. For the HTTP/2 preface it ends after 18 of the 24
      // bytes, and "SM" with its line ends is left for the caller.
      EXPECT_LE(head.headLength, c.raw.size());
      std::string_view h = c.raw.substr(0, head.headLength);
      // The head must take in its empty line and stop right there. The first ending is a bare line
      // feed after another; the second covers both CRLF throughout and "\n\r\n" after a line ended
      // by a bare LF.
      EXPECT_TRUE(h.ends_with("\n\n") || h.ends_with("\n\r\n"));
    }
  }
}

// Feeding a head one byte at a time gives what parsing it whole gives.
TEST(RequestParserTest, ByteByByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Gives the reference for the status and the head length. Two separate parsers are used so
    // that neither run can affect the other, and so that the decoded path of each head keeps its
    // own storage.
    RequestParser whole;
    ParsedHead wholeHead;
    Rejection wholeWhy;
    HeadStatus wholeStatus = whole.Parse(c.raw, 1 << 20, &wholeHead, &wholeWhy);

    RequestParser parser;
    ParsedHead head;
    Rejection why = Rejection::kNone;
    HeadStatus status = HeadStatus::kIncomplete;
    // Starts with an empty view, which must be incomplete, and ends with the whole input, hence
    // <=. The loop has to stop at the first other status, because the parser is then ready for a
    // new request and would take the same bytes as the start of another head. A refusal can end it
    // well before the last byte.
    for (size_t n = 0; n <= c.raw.size() && status == HeadStatus::kIncomplete; ++n) {
      status = parser.Parse(c.raw.substr(0, n), 1 << 20, &head, &why);
    }
    Check(c.want, status, why, head);
    EXPECT_EQ(status, wholeStatus);
    // headLength is comparable only where the parser fills the head, which is the same condition
    // that Check uses.
    if (status == HeadStatus::kComplete || why == Rejection::kExpectationFailed) {
      EXPECT_EQ(head.headLength, wholeHead.headLength);
    }
  }
}

TEST(RequestParserTest, IncompleteHeads) {
  // None of these may be refused, since the right bytes could still follow. A lone "\r" may become
  // an empty line before the request line, and the "\r" after the Host line may become the end of
  // the head.
  const std::string_view kPrefixes[] = {
      "",
      "\r",
      "\r\n",
      "GET",
      "GET / HTTP/1.1\r\nHost: h\r\n",
      "GET / HTTP/1.1\r\nHost: h\r\n\r",
      "GET / HTTP/1.1\n",
  };
  for (std::string_view p : kPrefixes) {
    RequestParser parser;
    ParsedHead head;
    // Starts as an error on purpose, so that the check below proves that Parse itself sets the
    // reason to kNone for an incomplete head.
    Rejection why = Rejection::kBadRequest;
    EXPECT_EQ(parser.Parse(p, 1 << 20, &head, &why), HeadStatus::kIncomplete) << p;
    EXPECT_EQ(why, Rejection::kNone);
  }
}

// A bad line is answered as soon as it has arrived, before the head is
// complete.
TEST(RequestParserTest, ErrorsAnsweredEarly) {
  struct EarlyCase {
    std::string_view raw;
    HeadStatus status;
    Rejection why;
  };
  // The rows separate what is already wrong from what may still turn out right. "X: a\x01" is
  // refused even without a line feed, because no later byte can mend it, while "X: a\r" has to
  // wait, as a line feed may follow. A second Host is not a bad line in itself: it stays
  // incomplete here, and the table expects its refusal once the head is complete.
  const EarlyCase kEarly[] = {
      {"GET / HTTP/2.0\r\n", HeadStatus::kRejected, Rejection::kBadVersion},
      {"GET /a%zz HTTP/1.1\r\nHost: h\r\n", HeadStatus::kRejected, Rejection::kBadRequest},
      {"\r\nGET\n", HeadStatus::kRejected, Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\n", HeadStatus::kIncomplete, Rejection::kNone},
      {"GET / HTTP/1.1\r\nHost : h\r\n", HeadStatus::kRejected, Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\nX: a\x01", HeadStatus::kRejected, Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\nX: a\r", HeadStatus::kIncomplete, Rejection::kNone},
      {"GET / HTTP/1.1\r\nHost: h\r\nHost: h\r\n", HeadStatus::kIncomplete, Rejection::kNone},
  };
  for (const EarlyCase& c : kEarly) {
    RequestParser parser;
    ParsedHead head;
    Rejection why = Rejection::kNone;
    EXPECT_EQ(parser.Parse(c.raw, 1 << 20, &head, &why), c.status) << c.raw;
    EXPECT_EQ(why, c.why) << c.raw;
  }
}

// Arriving in pieces, each line is checked when its line feed arrives.
TEST(RequestParserTest, LinesCheckedAsTheyArrive) {
  struct PieceCase {
    std::string_view first, second;
    HeadStatus status;  // after the second piece
    Rejection why;
  };
  // The second piece is judged together with what the first one left behind. Content-Length 1
  // followed by 2 is refused at once, so the first value has to survive between calls; 1 followed
  // by 1 agrees and the head stays open. " folded" is refused for its leading space, and "\rb"
  // because the CR that opens the piece is not followed by a line feed.
  const PieceCase kPieces[] = {
      {"GET / HTTP/1.1\r\n", "Host : h\r\n", HeadStatus::kRejected, Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\nHost: h\r\n", " folded\r\n", HeadStatus::kRejected,
       Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\n", "Content-Length: 2\r\n", HeadStatus::kRejected,
       Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\n", "Content-Length: 1\r\n", HeadStatus::kIncomplete,
       Rejection::kNone},
      {"GET / HTTP/1.1\r\nX: a", "\rb\r\n", HeadStatus::kRejected, Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\n", "\r\r\n", HeadStatus::kRejected, Rejection::kBadRequest},
      {"GET / HTTP/1.1\r\n", "Host: h\r\n\r\n", HeadStatus::kComplete, Rejection::kNone},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r", "\n", HeadStatus::kComplete, Rejection::kNone},
  };
  for (const PieceCase& c : kPieces) {
    std::string buf(c.first);
    RequestParser parser;
    ParsedHead head;
    Rejection why;
    // The first piece must leave the head open. Had it ended there, the second call would begin a
    // new request and its result would say nothing about split lines, so the test stops here.
    ASSERT_EQ(parser.Parse(buf, 1 << 20, &head, &why), HeadStatus::kIncomplete) << c.first;
    // Appending may move the string's memory. The parser has to cope with that between calls,
    // which is why it keeps its progress as offsets and not as pointers.
    buf += c.second;
    EXPECT_EQ(parser.Parse(buf, 1 << 20, &head, &why), c.status) << buf;
    EXPECT_EQ(why, c.why) << buf;
  }
}

TEST(RequestParserTest, FieldsAndLookup) {
  RequestParser parser;
  ParsedHead head;
  Rejection why;
  // Five fields are sent, with X-A twice in different case and a Content-Length that the chunked
  // framing overrides.
  constexpr std::string_view kRaw =
      "POST /p HTTP/1.1\r\nHost: h\r\nX-A:  1 \r\nContent-Length: 4\r\nx-a: 2\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(parser.Parse(kRaw, 1 << 20, &head, &why), HeadStatus::kComplete);
  const Request& r = head.request;
  // An ASSERT, because the indexing below would run past the end of a shorter list. The remaining
  // fields keep the order in which they arrived, so x-a moves up to index 2 when Content-Length is
  // taken out.
  ASSERT_EQ(r.fields.size(), 4u);  // Content-Length removed for the chunked body
  EXPECT_EQ(r.fields[0].name, "Host");
  // Names keep the case they were sent in; it is the lookup that ignores case.
  EXPECT_EQ(r.fields[1].name, "X-A");
  EXPECT_EQ(r.fields[1].value, "1");
  EXPECT_EQ(r.fields[2].name, "x-a");
  EXPECT_EQ(r.fields[3].name, "Transfer-Encoding");
  // Get returns the first of several fields with the same name, here "1" and not the "2" of the
  // later x-a.
  EXPECT_EQ(r.Get("x-A"), "1");
  EXPECT_TRUE(r.Has("X-a"));
  EXPECT_FALSE(r.Has("Content-Length"));
  // A missing field reads as empty, just like a field sent without a value. Has is the way to tell
  // the two apart.
  EXPECT_EQ(r.Get("missing"), "");
  EXPECT_EQ(r.proto, "HTTP/1.1");
  EXPECT_EQ(r.target, "/p");
  EXPECT_EQ(head.headLength, kRaw.size());
}

// Requests one after another in one buffer; the parser needs no Reset
// after a complete head, and the peer set by the connection survives.
TEST(RequestParserTest, Pipelined) {
  // Two complete heads and the start of a third. The string has to outlive the checks, because the
  // views in head point into it.
  const std::string buf =
      "GET /a%41 HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /b HTTP/1.0\r\n\r\n"
      "GET /c%42";
  RequestParser parser;
  ParsedHead head;
  head.request.peer = "1.2.3.4:5";
  Rejection why;
  std::string_view rest = buf;
  ASSERT_EQ(parser.Parse(rest, 1 << 20, &head, &why), HeadStatus::kComplete);
  EXPECT_EQ(head.request.path, "/aA");
  EXPECT_EQ(head.request.peer, "1.2.3.4:5");
  // Moves the view to the first byte after the head, where the next request begins. The first head
  // is 31 bytes long: 20 for the request line, 9 for Host and 2 for the empty line.
  rest.remove_prefix(head.headLength);
  ASSERT_EQ(parser.Parse(rest, 1 << 20, &head, &why), HeadStatus::kComplete);
  // The same ParsedHead is filled again, so this also shows that nothing of the earlier decoded
  // "/aA" remains.
  EXPECT_EQ(head.request.path, "/b");
  EXPECT_EQ(head.request.minor, 0);
  rest.remove_prefix(head.headLength);
  // Nine bytes without a line feed remain. They must count as a head still arriving, not as an
  // error, although two requests were read before them.
  EXPECT_EQ(parser.Parse(rest, 1 << 20, &head, &why), HeadStatus::kIncomplete);
}

// Builds a valid head of exactly `size` bytes by padding the value of X. The lines before the
// padding take 28 bytes and the ending 4, so a size of 1000 gets 968 letters. `size` must be at
// least 32, because the unsigned subtraction would wrap around below that.
std::string HeadOfSize(size_t size) {
  std::string h = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
  h.append(size - h.size() - 4, 'a');
  h += "\r\n\r\n";
  return h;
}

TEST(RequestParserTest, HeadSizeLimit) {
  constexpr size_t kLimit = 1000;
  // The most the parser may hold for one head, here 5096 bytes: the limit itself plus the fixed
  // allowance of 4096.
  constexpr size_t kMax = kLimit + 4096;
  struct SizeCase {
    size_t headSize;
    size_t bufSize;  // bytes of the head given to the parser
    HeadStatus status;
    Rejection why;
  };
  // The bound is inclusive and applies to a complete head as well: 5096 bytes pass, while 5097 are
  // refused even though the head ends properly. When the first 5096 bytes of a longer head have
  // arrived the answer is still "incomplete", and one more byte turns it into a refusal.
  const SizeCase kSizes[] = {
      {kMax, kMax, HeadStatus::kComplete, Rejection::kNone},
      {kMax + 1, kMax + 1, HeadStatus::kRejected, Rejection::kHeaderTooLarge},
      {kMax + 1, kMax, HeadStatus::kIncomplete, Rejection::kNone},
      {kMax + 100, kMax + 1, HeadStatus::kRejected, Rejection::kHeaderTooLarge},
      {kLimit, kLimit, HeadStatus::kComplete, Rejection::kNone},
  };
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(c.headSize);
    std::string h = HeadOfSize(c.headSize);
    // Checks the helper first, since a head one byte off would test the wrong side of the bound.
    ASSERT_EQ(h.size(), c.headSize);
    RequestParser parser;
    ParsedHead head;
    Rejection why = Rejection::kNone;
    EXPECT_EQ(parser.Parse(std::string_view(h).substr(0, c.bufSize), kLimit, &head, &why),
              c.status);
    EXPECT_EQ(why, c.why);
  }
  // Only empty lines also count against the limit.
  std::string blank(kMax + 1, '\n');
  RequestParser parser;
  ParsedHead head;
  Rejection why;
  // The 5097 line feeds hold no request line at all. Empty lines ahead of a request are skipped,
  // so without this bound a client could send them without end and never get an answer.
  EXPECT_EQ(parser.Parse(blank, kLimit, &head, &why), HeadStatus::kRejected);
  EXPECT_EQ(why, Rejection::kHeaderTooLarge);
}

// A large head arriving in small pieces is read to the same result.
TEST(RequestParserTest, LargeHeadInPieces) {
  // Each filler line is 52 bytes, so the loop stops at 1048605 bytes and the final empty line
  // makes 1048607. That is slightly more than the limit of 1048576 passed below, but within the
  // extra 4096 bytes, so the head must still be accepted.
  std::string h = "GET / HTTP/1.1\r\nHost: h\r\n";
  while (h.size() < (1 << 20)) h += "X-Filler: 0123456789012345678901234567890123456789\r\n";
  h += "\r\n";
  RequestParser parser;
  ParsedHead head;
  Rejection why;
  HeadStatus status = HeadStatus::kIncomplete;
  size_t n = 0;
  // The second condition ends the loop if the parser still wants more after the last byte; the
  // ASSERT below then reports it.
  while (status == HeadStatus::kIncomplete && n < h.size()) {
    // Grows the view by 1024 bytes and cuts the last step to what is left, which makes 1025 calls
    // with 31 new bytes in the last. Searching from the start on every call would go over roughly
    // 500 MB in total, which is the cost that the parser's saved offsets avoid.
    n = std::min(h.size(), n + 1024);
    status = parser.Parse(std::string_view(h).substr(0, n), 1 << 20, &head, &why);
  }
  ASSERT_EQ(status, HeadStatus::kComplete);
  // The length must count from the start of the request, not from the piece that completed the
  // head.
  EXPECT_EQ(head.headLength, h.size());
  EXPECT_EQ(head.request.Get("x-filler"), "0123456789012345678901234567890123456789");
}

}  // namespace
}  // namespace porch::http
