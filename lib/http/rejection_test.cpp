/*
 * Pins the server's own rejection answers byte for byte, so a change to a reason phrase, a detail
 * or the header order fails here. The first test compares the fixed texts; the second appends to a
 * buffer that already holds data and masks the date before comparing. Expected bytes are spelled
 * out, except for the malformed Host answer in the second test, which relies on the first to have
 * checked them.
 */
#include "lib/http/rejection.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/http/test_masking.h"

namespace porch::http {
namespace {

TEST(RejectionTextTest, ExactBytes) {
  struct TextCase {
    Rejection rejection;
    std::string_view text;
  };
  // The two empty cases differ: kNone has no table entry, while kExpectationFailed has one whose
  // text stays empty because it is dated.
  const TextCase kTexts[] = {
      {Rejection::kNone, ""},
      {Rejection::kExpectationFailed, ""},
      {Rejection::kBadRequest,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n400 Bad Request"},
      {Rejection::kHeaderTooLarge,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"},
      {Rejection::kBadTransferEncoding,
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\nUnsupported transfer encoding"},
      {Rejection::kBadVersion,
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {Rejection::kMissingHost,
       "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "400 Bad Request: missing required Host header"},
      {Rejection::kMalformedHost,
       "HTTP/1.1 400 Bad Request: malformed Host header\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "400 Bad Request: malformed Host header"},
  };
  for (const TextCase& c : kTexts) {
    // A failure prints the enumerator's number, counted from kNone as 0, so 7 means
    // kExpectationFailed.
    EXPECT_EQ(RejectionText(c.rejection), c.text) << static_cast<int>(c.rejection);
  }
}

// The 417 is the one answer that carries the date; every other is its
// fixed text.
TEST(RejectionTextTest, AppendedAnswers) {
  struct Case {
    Rejection rejection;
    std::string want;  // dates masked
  };
  const Case kCases[] = {
      {Rejection::kNone, ""},
      {Rejection::kExpectationFailed,
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: <date>\r\n"
       "Content-Length: 0\r\n\r\n"},
      {Rejection::kMalformedHost, std::string(RejectionText(Rejection::kMalformedHost))},
  };
  for (const Case& c : kCases) {
    // Existing text must survive: assigning instead of appending would fail here, even for kNone.
    std::string out = "before";
    AppendRejection(out, c.rejection);
    EXPECT_EQ(MaskDates(out), "before" + c.want) << static_cast<int>(c.rejection);
  }
}

}  // namespace
}  // namespace porch::http
