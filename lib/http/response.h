// Response: what a handler writes for one request.
//
// Owned by the connection and reset before each request. The head is fixed
// when WriteHeader is called (later header changes do not reach the wire).
// Body bytes and file ranges are queued in order and sent by the connection
// after the handler returns: memory with sendmsg, file ranges with sendfile,
// so a file is never read into memory whole (a small range may be read
// behind the head, so that both leave in one sendmsg). Framing is the
// server's: a body of at most 2048 bytes gets Content-Length; a longer one
// without a handler-set Content-Length is chunked for HTTP/1.1 and
// close-delimited for HTTP/1.0; HEAD, 1xx, 204 and 304 send no body. The
// server adds "Date".
//
// The end of an exchange (ExchangeEnd) is raised once to each listener of
// WhenEnded. Which body bytes count as accepted: memory bytes once the
// response holds them, like a buffered writer's; bytes of file ranges and
// parts only as the socket takes them, or, for a small range, once it is
// read behind the head.
// Not thread-safe: used by the handler's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fd.h"
#include "lib/http/headers.h"

namespace porch::http {

struct [[nodiscard]] WriteResult {
  int64_t n = 0;  // bytes accepted
  Error error;
};

// A body made of parts, each some bytes followed by a range of the response's
// adopted file, produced on demand.
class BodyParts {
 public:
  virtual ~BodyParts() = default;
  // Appends the next part's bytes to `text` and sets the file range that
  // follows them (*length 0 for none). Returns false when no part is left.
  virtual bool Next(std::string& text, int64_t* offset, int64_t* length) = 0;
};

// The end of an exchange: the handler has returned and the body has gone
// out as far as it will, because the socket took its last byte or sending
// stopped for good (the peer went away, a send failed, the connection
// closed).
struct ExchangeEnd {
  int status = 0;         // as on the status line
  int64_t bodyBytes = 0;  // the body bytes accepted (see Response); counted for HEAD
  std::chrono::steady_clock::time_point start;  // the handler was called
  std::chrono::steady_clock::time_point end;    // the exchange ended
};

// Told of the end of an exchange (Response::WhenEnded).
class ExchangeListener {
 public:
  virtual void ExchangeEnded(const ExchangeEnd& end) = 0;

 protected:
  ~ExchangeListener() = default;
};

class Response {
 public:
  virtual ~Response() = default;

  // The response header fields; changes after WriteHeader have no effect.
  virtual HeaderMap& header() = 0;

  // Fixes the status and the head. A second call is ignored.
  virtual void WriteHeader(int status) = 0;
  virtual bool wroteHeader() const = 0;

  // Appends body bytes, first calling WriteHeader(200) if needed. For a
  // status that allows no body, accepts nothing and returns the error
  // "http: request method or response status code does not allow body".
  // For HEAD the bytes are counted as accepted and not sent.
  virtual WriteResult Write(std::string_view data) = 0;

  // Makes `file` the body file: WriteFileRange sends from it. The connection
  // closes it once the response is sent or abandoned.
  virtual void AdoptFile(UniqueFd file) = 0;
  // Appends `length` bytes of the adopted file from `offset` to the body
  // (same rules as Write). REQUIRES: a file was adopted.
  virtual WriteResult WriteFileRange(int64_t offset, int64_t length) = 0;

  // Appends a body of exactly `length` bytes made by `parts` (same rules as
  // Write; the length is accepted or refused as a whole). The server may ask
  // for the parts only as it sends them, so that a body of many small parts
  // never sits in memory whole. This default writes them all at once, with
  // Write and WriteFileRange. REQUIRES: a file was adopted.
  virtual WriteResult WriteParts(std::unique_ptr<BodyParts> parts, int64_t length);

  // The status as it stands: what WriteHeader fixed (a code that cannot
  // stand on a status line becomes 500), else 200.
  virtual int status() const = 0;
  // The body bytes accepted so far (see above); for HEAD those written.
  virtual int64_t bodyBytes() const = 0;

  // Tells `listener` of the end of this exchange, once. When every body
  // byte written is accepted already (the body has no file ranges or
  // parts), that is now, inside this call, and it returns true. Otherwise
  // it returns false and the listener is told after the handler has
  // returned; until then the request and this response stay as they were
  // when the handler returned. Listeners are told in the order given. A
  // response whose handler ended by an exception tells none that waits.
  // REQUIRES: the handler has written all of its body.
  virtual bool WhenEnded(ExchangeListener& listener) = 0;
};

}  // namespace porch::http
