// Response: what a handler writes for one request.
//
// Owned by the connection and reset before each request. The head is fixed
// when WriteHeader is called (later header changes do not reach the wire).
// Body bytes and file ranges are queued in order and sent by the connection
// after the handler returns: memory with write/writev, file ranges with
// sendfile, so a file is never read into memory whole (a small range may be
// copied behind the head through the connection's bounded output buffer, so
// that both leave in one write). Memory bytes count as accepted once the
// response holds them, like a buffered writer's; bytes of file ranges and of
// parts count only as the socket takes them (or, for a small range, once it
// is copied behind the head), which a SendObserver learns (NotifyWhenSent).
// Framing is the server's:
// a body of at most 2048 bytes gets Content-Length; a longer one without a
// handler-set Content-Length is chunked for HTTP/1.1 and close-delimited for
// HTTP/1.0; HEAD, 1xx, 204 and 304 send no body. The server adds "Date".
// Not thread-safe: used by the handler's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// Told how far a response's body got once no more of it will be sent.
class SendObserver {
 public:
  // `bodyBytes`: the body bytes accepted, those written to memory (or counted
  // for HEAD) and those of file ranges and parts that the socket took. Fewer
  // than were written when the peer went away or sending failed.
  virtual void BodySent(int64_t bodyBytes) = 0;

 protected:
  ~SendObserver() = default;
};

// What a handler keeps with a response from one request to the next: the
// server reuses each response for request after request, so state made once
// per response costs nothing per request.
class ResponseAttachment {
 public:
  virtual ~ResponseAttachment() = default;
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

  // Asks to be told how far the body got, once it is known. Returns false
  // when it is known now: the body has no file ranges or parts, so every
  // byte written is accepted; `observer` is not kept. Otherwise returns true
  // and tells `observer` exactly once, after the handler has returned: when
  // the socket has taken the last body byte, or when sending stopped for good
  // (the peer went away, a send failed, the connection was closed). Until
  // then the request and this response stay as they were when the handler
  // returned. A later call replaces the observer; a response whose handler
  // ended by an exception tells nobody. Called by the handler, before it
  // returns. This default is for a response that holds its whole body when
  // the handler returns: it returns false.
  virtual bool NotifyWhenSent(SendObserver* observer);

  // The handler's own state kept with this response, or null; Attach
  // replaces it. The slot belongs to the handler the server calls.
  ResponseAttachment* attachment() const { return attachment_.get(); }
  void Attach(std::unique_ptr<ResponseAttachment> attachment) {
    attachment_ = std::move(attachment);
  }

 private:
  std::unique_ptr<ResponseAttachment> attachment_;
};

}  // namespace porch::http
