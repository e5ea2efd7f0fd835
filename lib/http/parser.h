// RequestParser: one HTTP/1.x request head (RFC 9112), read strictly.
//
// The parser reads a head from the start of the connection's buffer into a
// ParsedHead whose views point into that buffer (the decoded path into the
// parser's own storage). Framing is strict, because a server that reads a
// request differently from a proxy in front of it can be smuggled through:
// anything ambiguous is rejected and the connection closed. A rejected head
// carries the answer the server gives by itself; such a request is never
// dispatched. One parser per connection, reused for each request; not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/rejection.h"
#include "lib/http/request.h"

namespace porch::http {

enum class BodyKind { kNone, kLength, kChunked };

struct ParsedHead {
  Request request;        // request.peer is left for the connection to set
  size_t headLength = 0;  // bytes of the head, its final empty line included
  BodyKind body = BodyKind::kNone;
  int64_t bodyLength = 0;       // for kLength (always > 0; "Content-Length: 0" is kNone)
  bool keepAlive = true;        // persistence by version and "Connection"
  bool closeAfter = false;      // framing forces closing after the answer
                                // (Transfer-Encoding with Content-Length, or on 1.0)
  bool optionsStar = false;     // "OPTIONS *": answered by the server itself
  bool expectContinue = false;  // "Expect: 100-continue"
};

enum class HeadStatus { kComplete, kIncomplete, kRejected };

class RequestParser {
 public:
  // Parses the head at the start of `buf`.
  //  kComplete: *out is filled; the head is out->headLength bytes.
  //  kIncomplete: more bytes are needed; call again with them appended.
  //    Lines already read are not read again until the head is complete,
  //    so a head arriving in many pieces costs time linear in its size.
  //    When buf holds more than `limit` + 4096 bytes without a complete
  //    head, the result is kRejected with kHeaderTooLarge.
  //  kRejected: *why says the answer; the connection must close after it.
  //    A bad line is refused as soon as it has arrived, before the rest of
  //    the head. For kExpectationFailed *out is filled as for kComplete.
  // `buf` must begin at the same byte on every call for one request (it may
  // move in memory between calls). After kComplete or kRejected the parser
  // is ready for the next request; Reset() is needed only to abandon a
  // partly read head.
  HeadStatus Parse(std::string_view buf, size_t limit, ParsedHead* out, Rejection* why);

  // True between a kIncomplete result and the end of that head.
  bool midHead() const { return startKnown_ || start_ > 0 || scanned_ > 0; }

  // Forgets the state of the previous request.
  void Reset() {
    scanned_ = 0;
    start_ = 0;
    startKnown_ = false;
    lineChecked_ = false;
    lineStart_ = 0;
    lengthSeen_ = false;
  }

 private:
  struct FieldSummary;

  HeadStatus ParseHead(const char* begin, const char* end, ParsedHead* out, size_t* used,
                       Rejection* why);
  HeadStatus ParseRequestLine(const char** p, const char* end, ParsedHead* out, bool* absolute,
                              Rejection* why);
  HeadStatus ParseFields(const char** p, const char* end, FieldSummary* fields, Rejection* why);
  HeadStatus DecideFraming(const FieldSummary& fields, bool absolute, ParsedHead* out,
                           Rejection* why);
  Rejection ParseTarget(ParsedHead* out, bool* absolute);

  // Records a Content-Length value; false when it is malformed or differs
  // from one seen before.
  bool NoteLength(std::string_view value);

  // Progress through a head that arrives in pieces, as offsets (the buffer
  // may move between calls).
  size_t scanned_ = 0;    // bytes searched for line feeds
  size_t start_ = 0;      // start of the request line, after empty lines
  size_t lineStart_ = 0;  // start of the first line not yet checked
  bool startKnown_ = false;
  bool lineChecked_ = false;  // the request line arrived and is valid
  bool lengthSeen_ = false;   // a Content-Length was read...
  int64_t length_ = 0;        // ...with this value
  std::vector<Field> fields_;
  std::string path_;
};

}  // namespace porch::http
