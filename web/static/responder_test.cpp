// The static-file responder through the handler: preconditions, byte
// ranges, multipart bodies and the responder's own error answers.
#include "web/static/responder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lib/http/httpdate.h"
#include "lib/http/httpdate_parse.h"
#include "web/static/test_site.h"

namespace porch::web {
namespace {

using testing::Exchange;
using testing::Site;
using testing::TestSite;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The HTTP date for second 784111777, the time SetUp gives each fixture file. HTTP dates hold
// whole seconds, so the half second added there does not show in this text.
constexpr const char* kLastModified = "Sun, 06 Nov 1994 08:49:37 GMT";

// Serves a small directory under /images. The ten-byte files hold the digits in order, so the byte
// at offset n is the digit n and an expected slice can be read straight off its range. gtest
// builds a new fixture for each test and SetUp writes the files and times again, so a test may
// change a time or add a file without affecting the others.
class ResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Mkdir("images");
    dir_.Write("images/logo.png", "0123456789");
    dir_.Write("images/ten.css", "0123456789");
    dir_.Write("images/three.css", "abc");
    dir_.Write("images/empty.css", "");
    thousand_.resize(1000);
    // The bytes run from '!' to 'z' and repeat every 90, so a slice taken at a wrong offset
    // differs from the expected one unless it is off by a multiple of 90.
    for (size_t i = 0; i < thousand_.size(); ++i) thousand_[i] = static_cast<char>('!' + i % 90);
    dir_.Write("images/thousand.css", thousand_);
    for (const char* f : {"logo.png", "ten.css", "three.css", "empty.css", "thousand.css"}) {
      // Half a second past the date: comparisons use whole seconds.
      dir_.SetMtime(std::string("images/") + f, 784111777, 500000000);
    }
    // This adds a GET route only. Tests that need HEAD, or that call ServeContent directly, add
    // routes of their own.
    RegisterStatic(site_.app, "/images", dir_.Path("images"));
  }

  // Declared before site_ and so destroyed after it: the handlers held by site_ refer to paths in
  // this directory.
  TestSite dir_;
  Site site_;
  std::string thousand_;
};

// Each row is one GET of the same ten-byte file, so the status alone tells which condition
// decided. The combined rows fix the precedence: If-Match overrides If-Unmodified-Since, a
// non-empty If-None-Match overrides If-Modified-Since, and a failed If-Match or
// If-Unmodified-Since gives 412 before a 304 is considered.
TEST_F(ResponderTest, Preconditions) {
  const std::string lm = kLastModified;
  const std::string before = "Sun, 06 Nov 1994 08:49:36 GMT";
  const std::string after = "Sun, 06 Nov 1994 08:49:38 GMT";
  struct Case {
    Fields fields;
    int status;
  };
  // The dates `before` and `after` lie one second either side of the file's. No entity tag is ever
  // sent for the file, so a quoted tag matches nothing: If-None-Match then gives 200 and If-Match
  // 412. The rows with "bytes=5-2" show when a range is parsed: a 304 or a failed If-Range wins
  // and the bad range goes unnoticed, while a matching If-Range lets it through to a 416.
  const Case cases[] = {
      {{}, 200},
      {{{"If-Modified-Since", lm}}, 304},
      {{{"If-Modified-Since", before}}, 200},
      {{{"If-Modified-Since", after}}, 304},
      {{{"If-Modified-Since", "Sunday, 06-Nov-94 08:49:37 GMT"}}, 304},
      {{{"If-Modified-Since", "Sun Nov  6 08:49:37 1994"}}, 304},
      {{{"If-Modified-Since", "Sun Nov  6 08:49:36 1994"}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      // The server drops the space around a field value.
      {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT "}}, 304},
      {{{"If-Modified-Since", ""}}, 200},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", " * "}}, 304},
      {{{"If-None-Match", "\"a\", *"}}, 304},
      {{{"If-None-Match", "\"abc\""}}, 200},
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", lm}}, 200},
      {{{"If-None-Match", "W/\"abc\", \"def\""}, {"If-Modified-Since", lm}}, 200},
      {{{"If-None-Match", "garbage"}, {"If-Modified-Since", lm}}, 200},
      {{{"If-None-Match", ""}, {"If-Modified-Since", lm}}, 304},
      {{{"If-None-Match", "*x"}}, 200},
      {{{"If-Match", "\"abc\""}}, 412},
      {{{"If-Match", "W/\"abc\""}}, 412},
      {{{"If-Match", "garbage"}}, 412},
      {{{"If-Match", "*"}}, 200},
      {{{"If-Match", "\"a\", *"}}, 200},
      {{{"If-Match", ""}}, 200},
      {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},
      {{{"If-Unmodified-Since", before}}, 412},
      {{{"If-Unmodified-Since", lm}}, 200},
      {{{"If-Unmodified-Since", after}}, 200},
      {{{"If-Unmodified-Since", "garbage"}}, 200},
      {{{"If-Match", "\"x\""}, {"If-None-Match", "*"}}, 412},
      {{{"If-Unmodified-Since", before}, {"If-Modified-Since", lm}}, 412},
      {{{"If-Unmodified-Since", after}, {"If-Modified-Since", lm}}, 304},
      {{{"If-Match", "*"}, {"If-None-Match", "*"}}, 304},
      {{{"Range", "bytes=0-1"}}, 206},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}, 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", "W/\"etag\""}}, 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", lm}}, 206},
      {{{"Range", "bytes=0-1"}, {"If-Range", "Sunday, 06-Nov-94 08:49:37 GMT"}}, 206},
      {{{"Range", "bytes=0-1"}, {"If-Range", before}}, 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", after}}, 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", "garbage"}}, 200},
      {{{"If-Range", lm}}, 200},
      {{{"Range", "bytes=0-1"}, {"If-Modified-Since", lm}}, 304},
      {{{"Range", "bytes=5-2"}, {"If-Modified-Since", lm}}, 304},
      {{{"Range", "bytes=5-2"}, {"If-Range", "\"etag\""}}, 200},
      {{{"Range", "bytes=5-2"}, {"If-Range", lm}}, 416},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [n, v] : c.fields) label += n + ": " + v + "; ";
    Exchange ex = site_.Get("/images/logo.png", c.fields);
    EXPECT_EQ(ex.status(), c.status) << label;
    // Last-Modified is set before the preconditions are evaluated, so it is expected on every
    // status in the table, the 304 and 412 answers included.
    EXPECT_EQ(ex.header("Last-Modified"), kLastModified) << label;
    // A 412 or 416 is a complete response written by ServeContent, not an error returned by the
    // handler.
    EXPECT_TRUE(ex.handlerError.ok()) << label;
    if (c.status == 304 || c.status == 412) {
      // The exact list of names catches a content field left on a 304. ServeContent sets no
      // Content-Length on its 412 path; the one expected here is added when the response is sent.
      EXPECT_EQ(ex.names(),
                c.status == 304 ? "Date,Last-Modified" : "Content-Length,Date,Last-Modified")
          << label;
      EXPECT_EQ(ex.body(), "") << label;
    } else if (c.status == 200) {
      EXPECT_EQ(ex.body(), "0123456789") << label;
    } else if (c.status == 206) {
      EXPECT_EQ(ex.body(), "01") << label;
    }
  }
}

// A modification time ahead of the clock goes out as the response's own
// date, in Last-Modified and Date alike; the conditions compare the file's
// own time, so the date a client was given never earns it a 304.
TEST_F(ResponderTest, FutureModificationTimeIsSentAsTheDate) {
  // A year ahead, so the clock cannot catch up with the file while the test runs.
  const time_t future = time(nullptr) + 365 * 24 * 3600;
  dir_.SetMtime("images/ten.css", future);
  // The text of the file's real time. The server does not send it while that time lies ahead, but
  // sending it as a condition shows which time is compared.
  std::string own;
  http::AppendHttpDate(own, future);
  Exchange first = site_.Get("/images/ten.css");
  ASSERT_EQ(first.status(), 200);
  const std::string given = first.header("Date");
  EXPECT_EQ(first.header("Last-Modified"), given);
  std::optional<time_t> givenTime = http::ParseHttpDate(given);
  ASSERT_TRUE(givenTime.has_value()) << given;
  // Equal is allowed, since the response and this check may fall in the same second.
  EXPECT_LE(*givenTime, time(nullptr));
  struct Case {
    Fields fields;
    int status;
    std::string body;
  };
  // `given` is about a year earlier than the file's time, so the file counts as modified since
  // then: 200, 412, and a whole body because If-Range needs an exact match. With `own` the same
  // three fields turn round to 304, 200 and 206.
  const Case cases[] = {
      {{{"If-Modified-Since", given}}, 200, "0123456789"},
      {{{"If-Unmodified-Since", given}}, 412, ""},
      {{{"Range", "bytes=0-1"}, {"If-Range", given}}, 200, "0123456789"},
      {{{"If-Modified-Since", own}}, 304, ""},
      {{{"If-Unmodified-Since", own}}, 200, "0123456789"},
      {{{"Range", "bytes=0-1"}, {"If-Range", own}}, 206, "01"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& [n, v] : c.fields) label += n + ": " + v + "; ";
    Exchange ex = site_.Get("/images/ten.css", c.fields);
    EXPECT_EQ(ex.status(), c.status) << label;
    EXPECT_EQ(ex.body(), c.body) << label;
    EXPECT_NE(ex.header("Date"), "<none>") << label;
    EXPECT_EQ(ex.header("Last-Modified"), ex.header("Date")) << label;
  }
  // A time in the past, up to this second, is the file's own.
  const time_t now = time(nullptr) - 1;
  // The responder substitutes its own date only when the file's second is greater than the
  // clock's. One second back stays clear of that branch and also keeps the file's time distinct
  // from the Date checked below.
  dir_.SetMtime("images/ten.css", now);
  std::string past;
  http::AppendHttpDate(past, now);
  Exchange back = site_.Get("/images/ten.css");
  EXPECT_EQ(back.header("Last-Modified"), past);
  // The Date is the server's own, not the file's time.
  EXPECT_NE(back.header("Date"), past);
}

// Covers the outcomes of range parsing for single ranges, whole-file answers and both kinds of
// 416. Lists that end as several parts have tests of their own below.
TEST_F(ResponderTest, Ranges) {
  struct Case {
    const char* file;
    const char* range;
    int status;
    const char* contentRange;  // "<none>" when absent
    // Left empty in the thousand.css rows, whose expected bytes are cut from thousand_ in the
    // loop.
    std::string body;
  };
  const Case cases[] = {
      {"ten.css", "bytes=0-", 206, "bytes 0-9/10", "0123456789"},
      {"ten.css", "bytes=0-9999", 206, "bytes 0-9/10", "0123456789"},
      {"ten.css", "bytes=5-10", 206, "bytes 5-9/10", "56789"},
      {"ten.css", "bytes=3-5", 206, "bytes 3-5/10", "345"},
      {"ten.css", "bytes=-3", 206, "bytes 7-9/10", "789"},
      {"ten.css", "bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"ten.css", "bytes= 2 - 3 ", 206, "bytes 2-3/10", "23"},
      {"ten.css", "bytes=0-1,20-30", 206, "bytes 0-1/10", "01"},
      {"ten.css", "bytes=,0-1,", 206, "bytes 0-1/10", "01"},
      {"ten.css", "bytes=0-9,0-9", 200, "<none>", "0123456789"},
      {"ten.css", "bytes=-6,-6", 200, "<none>", "0123456789"},
      {"ten.css", "bytes=", 200, "<none>", "0123456789"},
      {"ten.css", "bytes=,", 200, "<none>", "0123456789"},
      {"ten.css", "bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"ten.css", "bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"ten.css", "bytes=10-20,30-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"ten.css", "bytes=5-2", 416, "<none>", "invalid range\n"},
      {"ten.css", "items=0-1", 416, "<none>", "invalid range\n"},
      {"ten.css", "bytes=0-1,x", 416, "<none>", "invalid range\n"},
      {"ten.css", "bytes=10-,5-2", 416, "<none>", "invalid range\n"},
      {"ten.css", "bytes=99999999999999999999-", 416, "<none>", "invalid range\n"},
      {"ten.css", "bytes=0-99999999999999999999", 416, "<none>", "invalid range\n"},
      {"ten.css", "bytes=9223372036854775807-", 416, "bytes */10",
       "invalid range: failed to overlap\n"},
      {"ten.css", "bytes=-9223372036854775807", 206, "bytes 0-9/10", "0123456789"},
      {"three.css", "bytes=-5", 206, "bytes 0-2/3", "abc"},
      {"thousand.css", "bytes=0-999", 206, "bytes 0-999/1000", ""},
      {"thousand.css", "bytes=990-", 206, "bytes 990-999/1000", ""},
      {"empty.css", "bytes=0-", 200, "<none>", ""},
      {"empty.css", "bytes=-1", 200, "<none>", ""},
      {"empty.css", "bytes=0-0,5-", 200, "<none>", ""},
      // A first position past the end skips the element before its end is read.
      {"empty.css", "bytes=5-2", 200, "<none>", ""},
      {"ten.css", "bytes=20-5", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"ten.css", "bytes=20-x", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"empty.css", "bytes=x-", 416, "<none>", "invalid range\n"},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.file) + " " + c.range;
    Exchange ex = site_.Get(std::string("/images/") + c.file, {{"Range", c.range}});
    // ASSERT leaves the test at the first wrong status, so later rows are not run; the checks
    // below make sense only for the expected status.
    ASSERT_EQ(ex.status(), c.status) << label;
    EXPECT_EQ(ex.header("Content-Range"), c.contentRange) << label;
    EXPECT_TRUE(ex.handlerError.ok()) << label;
    std::string want = c.body;
    // "bytes=990-" expects the last ten bytes, from offset 990; "bytes=0-999" expects all
    // thousand.
    if (std::string_view(c.file) == "thousand.css") {
      want =
          thousand_.substr(c.status == 206 && std::string_view(c.range) == "bytes=990-" ? 990 : 0);
    }
    EXPECT_EQ(ex.body(), want) << label;
    if (c.status == 416) {
      // Accept-Ranges is missing from both lists because it is set only once the ranges have been
      // accepted.
      std::string names =
          std::string_view(c.contentRange) != "<none>"
              ? "Content-Length,Content-Range,Content-Type,Date,Last-Modified,"
                "X-Content-Type-Options"
              : "Content-Length,Content-Type,Date,Last-Modified,X-Content-Type-Options";
      EXPECT_EQ(ex.names(), names) << label;
      // The type is already text/css when the ranges are parsed, so this proves that the error
      // answer replaces it.
      EXPECT_EQ(ex.header("Content-Type"), "text/plain; charset=utf-8") << label;
      EXPECT_EQ(ex.header("X-Content-Type-Options"), "nosniff") << label;
    } else {
      EXPECT_EQ(ex.header("Accept-Ranges"), "bytes") << label;
      EXPECT_EQ(ex.header("Content-Length"), std::to_string(want.size())) << label;
      EXPECT_EQ(ex.header("Content-Type"), "text/css; charset=utf-8") << label;
    }
  }
}

// The boundary of a multipart Content-Type, checked for its form.
std::string Boundary(const Exchange& ex) {
  const std::string prefix = "multipart/byteranges; boundary=";
  std::string type = ex.header("Content-Type");
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_EQ(type.substr(0, prefix.size()), prefix);
  std::string b = type.substr(std::min(prefix.size(), type.size()));
  EXPECT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << b;
  return b;
}

// The parts must come in the order requested, 4-5 before 0-1, and not sorted by position.
TEST_F(ResponderTest, MultipartBodyByteForByte) {
  // Start runs the handler but leaves the body unsent until Send, which lets the test look at the
  // response in between.
  Exchange ex = site_.Start("/images/ten.css", {{"Range", "bytes=4-5,0-1"}});
  // The parts are made as they are sent, after the handler returned.
  EXPECT_FALSE(ex.ended());
  ex.Send();
  EXPECT_TRUE(ex.ended());
  ASSERT_EQ(ex.status(), 206);
  std::string b = Boundary(ex);
  // The first delimiter has no line break before it, each later one starts with CRLF, and the
  // closing one ends in two more dashes and a CRLF.
  const std::string want = "--" + b +
                           "\r\n"
                           "Content-Range: bytes 4-5/10\r\n"
                           "Content-Type: text/css; charset=utf-8\r\n"
                           "\r\n"
                           "45"
                           "\r\n--" +
                           b +
                           "\r\n"
                           "Content-Range: bytes 0-1/10\r\n"
                           "Content-Type: text/css; charset=utf-8\r\n"
                           "\r\n"
                           "01"
                           "\r\n--" +
                           b + "--\r\n";
  EXPECT_EQ(ex.body(), want);
  // The length is computed before any part exists and the parts are written later, so this checks
  // that the two calculations agree.
  EXPECT_EQ(ex.header("Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(ex.header("Accept-Ranges"), "bytes");
  // With several parts each one carries its own Content-Range, and the response itself has none.
  EXPECT_EQ(ex.header("Content-Range"), "<none>");
  EXPECT_EQ(ex.names(), "Accept-Ranges,Content-Length,Content-Type,Date,Last-Modified");
  // A new boundary for every response.
  Exchange again = site_.Get("/images/ten.css", {{"Range", "bytes=4-5,0-1"}});
  EXPECT_NE(Boundary(again), b);
}

TEST_F(ResponderTest, MultipartOverlappingAndSniffedTypes) {
  // The name has no extension, so the type comes from the content and must be repeated in each
  // part. The text is 31 bytes long, which makes "-4" the range 27-30.
  dir_.Write("images/noext", "plain text here, nothing binary");
  // The repeated range is sent twice and not merged. The three add up to 5 + 5 + 4 = 14 bytes,
  // within the 31 of the file, so they stay a multipart answer.
  Exchange ex = site_.Get("/images/noext", {{"Range", "bytes=0-4,0-4,-4"}});
  ASSERT_EQ(ex.status(), 206);
  std::string b = Boundary(ex);
  std::string part = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  std::string want = "--" + b + "\r\nContent-Range: bytes 0-4/31\r\n" + part + "plain" + "\r\n--" +
                     b + "\r\nContent-Range: bytes 0-4/31\r\n" + part + "plain" + "\r\n--" + b +
                     "\r\nContent-Range: bytes 27-30/31\r\n" + part + "nary" + "\r\n--" + b +
                     "--\r\n";
  EXPECT_EQ(ex.body(), want);
  EXPECT_EQ(ex.header("Content-Length"), std::to_string(want.size()));
}

TEST_F(ResponderTest, ThousandsOfRanges) {
  // 5000 one-byte ranges spread over 10000 bytes, positions of 1 to 4 digits.
  std::string content(10000, '.');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  dir_.Write("images/many.css", content);
  std::string header = "bytes=";
  std::vector<int> positions;
  for (int i = 0; i < 5000; ++i) {
    // 7919 shares no factor with 10000, so the 5000 positions are all different, and they jump
    // about: 0, 7919, 5838. The ranges total 5000 bytes, under the file's 10000, and so are served
    // as parts.
    int pos = (i * 7919) % 10000;
    positions.push_back(pos);
    if (i) header += ',';
    header += std::to_string(pos);
    header += '-';
    header += std::to_string(pos);
  }
  Exchange ex = site_.Get("/images/many.css", {{"Range", header}});
  ASSERT_EQ(ex.status(), 206);
  std::string b = Boundary(ex);
  std::string want;
  for (size_t i = 0; i < positions.size(); ++i) {
    want += (i ? "\r\n--" : "--") + b + "\r\nContent-Range: bytes " + std::to_string(positions[i]) +
            "-" + std::to_string(positions[i]) +
            "/10000\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" + content[positions[i]];
  }
  want += "\r\n--" + b + "--\r\n";
  EXPECT_EQ(ex.body(), want);
  EXPECT_EQ(ex.header("Content-Length"), std::to_string(want.size()));

  // More one-byte ranges than the file has bytes: the whole file.
  std::string flood = "bytes=0-0";
  // With the first one this makes 100001 one-byte ranges against a file of ten bytes.
  for (int i = 0; i < 100000; ++i) flood += ",0-0";
  Exchange whole = site_.Get("/images/ten.css", {{"Range", flood}});
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.body(), "0123456789");
}

TEST_F(ResponderTest, AbsurdDatesAreIgnored) {
  // A date that cannot be parsed is ignored and gives 200. The year 9999 date gives 200 for
  // another reason: it is later than the file's time.
  for (const char* date : {"Sun, 06 Nov 99999 08:49:37 GMT", "Sun, 99 Nov 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 99:49:37 GMT", "Fri, 31 Dec 9999 23:59:59 GMT",
                           "Sat, 01 Jan 0000 00:00:00 GMT"}) {
    Exchange ex = site_.Get("/images/logo.png", {{"If-Unmodified-Since", date}});
    // Only the year 0 date is both valid and earlier than the file.
    int want = std::string_view(date).starts_with("Sat, 01 Jan 0000") ? 412 : 200;
    EXPECT_EQ(ex.status(), want) << date;
  }
}

TEST_F(ResponderTest, HeadSendsNoBody) {
  // The capture for /head/ten.css is "/ten.css"; the handler strips the leading slash before it
  // cleans the name.
  site_.app.Add("HEAD", "/head*",
                [this](Context& c) { return ServeStaticFile(c, dir_.Path("images")); });
  Exchange ex = site_.Get("/head/ten.css", {}, "HEAD");
  EXPECT_EQ(ex.status(), 200);
  EXPECT_EQ(ex.header("Content-Length"), "10");
  // Searches the raw bytes sent, so a body written after the head would be found even though a
  // HEAD answer should have none.
  EXPECT_EQ(ex.wire->wire().bytes.find("0123456789"), std::string::npos);
  EXPECT_EQ(ex.wire->end().bodyBytes, 0);  // HEAD counts what was written
  // Ranges apply to HEAD as well: the status and Content-Length are those of the multipart answer,
  // worked out without producing a part.
  Exchange range = site_.Get("/head/ten.css", {{"Range", "bytes=0-1,4-5"}}, "HEAD");
  EXPECT_EQ(range.status(), 206);
  EXPECT_EQ(range.wire->end().bodyBytes, 0);
  EXPECT_NE(range.header("Content-Length"), "<none>");
}

TEST_F(ResponderTest, UnseekableFileIsAnInternalError) {
  // fstat works on a pipe but does not report a regular file, and lseek fails on it, so both ways
  // of finding the size fail and the answer is 500.
  site_.app.Add("GET", "/pipe", [](Context& c) {
    int fds[2];
    if (pipe(fds) != 0) return Error::Plain("pipe");
    UniqueFd reader(fds[0]);
    UniqueFd writer(fds[1]);
    // The .css name settles the content type by extension, so the pipe is not read for sniffing
    // before its size is asked for.
    ServeContent(c, "x.css", timespec{784111777, 0}, -1, std::move(reader));
    return Error();
  });
  Exchange ex = site_.Get("/pipe");
  EXPECT_EQ(ex.status(), 500);
  EXPECT_EQ(ex.body(), "seeker can't seek\n");
  EXPECT_EQ(ex.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(ex.header("X-Content-Type-Options"), "nosniff");
  // Last-Modified was set before the size was looked up and stays on the error answer.
  EXPECT_EQ(ex.header("Last-Modified"), kLastModified);
  EXPECT_EQ(ex.names(), "Content-Length,Content-Type,Date,Last-Modified,X-Content-Type-Options");
}

TEST_F(ResponderTest, ServeContentSizesAnOpenFile) {
  site_.app.Add("GET", "/direct", [this](Context& c) {
    UniqueFd f(open(dir_.Path("images/thousand.css").c_str(), O_RDONLY | O_CLOEXEC));
    // A size of -1 makes ServeContent take it from the descriptor; "bytes=-10" can become 990-999
    // only if it finds 1000.
    ServeContent(c, "thousand.css", timespec{784111777, 0}, -1, std::move(f));
    return Error();
  });
  Exchange ex = site_.Get("/direct", {{"Range", "bytes=-10"}});
  EXPECT_EQ(ex.status(), 206);
  EXPECT_EQ(ex.header("Content-Range"), "bytes 990-999/1000");
  EXPECT_EQ(ex.body(), thousand_.substr(990));
}

TEST_F(ResponderTest, MultipartTooLongToFrameIsServedWhole) {
  // A sparse file near 2^63 bytes: two ranges that cover it leave no room
  // in an int64 for the texts between them, so the file is served whole.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // HEAD matters here: ServeContent returns once the head is written, so nothing is read at
  // offsets that the ten-byte file behind the descriptor does not have.
  site_.app.Add("HEAD", "/sparse", [this](Context& c) {
    UniqueFd f(open(dir_.Path("images/ten.css").c_str(), O_RDONLY | O_CLOEXEC));
    // A size that is not negative is used as given, without a look at the file, which is how the
    // test claims the largest int64.
    ServeContent(c, "sparse.css", timespec{784111777, 0}, kMax, std::move(f));
    return Error();
  });
  // The ranges hold 1 and kMax - 1 bytes. Their sum is exactly the size, so they pass the limit on
  // the total, but adding any delimiter or part header would overflow.
  Exchange ex = site_.Get("/sparse", {{"Range", "bytes=0-0,1-"}}, "HEAD");
  EXPECT_EQ(ex.status(), 200);
  EXPECT_EQ(ex.header("Content-Length"), std::to_string(kMax));
  EXPECT_EQ(ex.header("Content-Range"), "<none>");
  // The ranges are dropped before the multipart type would be set, so the file's own type remains.
  EXPECT_EQ(ex.header("Content-Type"), "text/css; charset=utf-8");
  // Ranges whose texts still fit are served as parts.
  Exchange parts = site_.Get("/sparse", {{"Range", "bytes=0-0,1-9"}}, "HEAD");
  // Here the ranges hold 1 + 9 bytes, so the framed length fits easily despite the huge size named
  // in each part.
  EXPECT_EQ(parts.status(), 206);
  // Called for the checks it makes on the Content-Type; the boundary itself is not needed.
  Boundary(parts);
}

}  // namespace
}  // namespace porch::web
