// ServerResponse: the Response a connection hands to its handler.
//
// One per connection exchange, reused for request after request: Start()
// prepares it, the handler fills it, Finish() frames it once the handler has
// returned. The head is serialized when WriteHeader is called. The body is
// kept as an Outgoing (outgoing.h): memory bytes in its own buffer, file
// ranges as ranges of the adopted descriptors, a WriteParts body as its
// generator. Finish writes the head into the connection's outbox buffer and
// leaves the Outgoing for the connection to hand to the outbox, which alone
// sends it; the response knows nothing of the outbox. In steady state nothing is
// allocated: every buffer keeps its capacity across requests.
//
// Framing (Finish):
//  - 1xx, 204: no body and no Content-Length; 304: no body, a Content-Length
//    set by the handler is kept. A 1xx status is final here, so the
//    connection closes after it.
//  - HEAD: head only; the handler's Content-Length, else the length written
//    when that was 1..kMaxBufferedLength bytes.
//  - a Content-Length set by the handler is used as it stands.
//  - otherwise up to kMaxBufferedLength bytes get Content-Length, more are
//    chunked for HTTP/1.1 and close-delimited for HTTP/1.0.
//  - a body that falls short (of the handler's Content-Length, of a write
//    cut at it, or of parts that gave less than their length) closes the
//    connection after it, whatever its framing; a chunked one goes without
//    its last chunk.
//  - "Date" unless the handler set one; "Connection: close" when the
//    connection closes after the response, "Connection: keep-alive" for an
//    HTTP/1.0 request that stays open. The handler's own "Connection" and
//    "Transfer-Encoding" fields are the server's business and not copied
//    ("Connection: close" from a handler closes the connection).
//
// Not thread-safe: used by the connection's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/http/outgoing.h"
#include "lib/http/response.h"

namespace porch::http {

class ServerResponse final : public Response {
 public:
  ServerResponse() = default;
  ServerResponse(const ServerResponse&) = delete;
  ServerResponse& operator=(const ServerResponse&) = delete;

  // Prepares a response to a request: `http10` for an HTTP/1.0 request
  // (status line "HTTP/1.0"), `head` for HEAD, `keepAlive` when the
  // connection may stay open after it. Forgets the last body and its
  // listeners, and notes the time the handler is called.
  void Start(bool http10, bool head, bool keepAlive);

  HeaderMap& header() override { return header_; }
  void WriteHeader(int status) override;
  bool wroteHeader() const override { return wroteHeader_; }
  WriteResult Write(std::string_view data) override;
  void AdoptFile(UniqueFd file) override;
  WriteResult WriteFileRange(int64_t offset, int64_t length) override;
  WriteResult WriteParts(std::unique_ptr<BodyParts> parts, int64_t length) override;
  int status() const override { return status_; }
  int64_t bodyBytes() const override { return bodyBytes_; }
  bool WhenEnded(ExchangeListener& listener) override;

  // Frames the response after the handler returned (WriteHeader(200) first
  // if the handler wrote nothing): appends the head to `out` (with the
  // first chunk-size line of a chunked body) and leaves in outgoing() the
  // body to send after it, if any, with the end of the exchange. Returns
  // true when the connection must close after this response.
  bool Finish(std::string& out);

  // The body that Finish left, for the outbox to take over.
  Outgoing& outgoing() { return out_; }

  // Forgets the body, and gives up storage beyond `maxKept` bytes.
  void Trim(size_t maxKept);

 private:
  WriteResult Accept(int64_t length, int64_t* accepted);
  // Writes the parts not asked for yet into the body as it stands, so that
  // what comes after them keeps its place.
  void DrainParts();
  void AppendExtent(Extent::Kind kind, int fd, int64_t offset, int64_t length);
  void AppendFramingHead(std::string& out, bool close, int64_t contentLength, bool chunked);

  HeaderMap header_;
  std::string head_;  // status line and the handler's fields
  Outgoing out_;
  bool fileExtents_ = false;  // some body bytes are file ranges

  int status_ = 200;
  bool wroteHeader_ = false;
  bool http10_ = false;
  bool headRequest_ = false;
  bool keepAlive_ = true;
  bool handlerDate_ = false;
  bool handlerClose_ = false;
  // The body falls short of the bytes accepted for it (parts gave less
  // than their length), of the declared length, or of what the handler
  // wrote (a write was cut at the declared length).
  bool bodyShort_ = false;
  int64_t declaredLength_ = -1;  // the handler's Content-Length
  int64_t bodyBytes_ = 0;
};

}  // namespace porch::http
