// ServerResponse: the Response a connection hands to its handler.
//
// One per connection exchange, reused for request after request: Start()
// prepares it, the handler fills it, Finish() frames it once the handler has
// returned, and Clear() lets go of the body and the adopted files after the
// bytes are on the wire. The head is serialized when WriteHeader is called.
// Memory bodies are held in the response; file ranges are kept as ranges of
// adopted descriptors and sent from them, except that a body that is one
// small file range is read into the output behind the head (kMaxCopiedFile).
// A body written with WriteParts is asked for its parts only as the
// connection sends them (MorePieces), a batch at a time. In steady state
// nothing is allocated: every buffer keeps its capacity across requests.
// The connection reports how far the pieces got (ReportSent), which the
// observer of NotifyWhenSent is told.
//
// Framing (Finish):
//  - 1xx, 204: no body and no Content-Length; 304: no body, a Content-Length
//    set by the handler is kept. A 1xx status is final here, so the
//    connection closes after it.
//  - HEAD: head only; the handler's Content-Length, else the length written
//    when that was 1..2048 bytes.
//  - a Content-Length set by the handler is used as it stands; a body that
//    falls short of it (or was cut at it) closes the connection after it.
//  - otherwise up to 2048 bytes get Content-Length, more are chunked for
//    HTTP/1.1 and close-delimited for HTTP/1.0.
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
#include <span>
#include <string>
#include <vector>

#include "lib/http/response.h"

namespace porch::http {

class ServerResponse final : public Response {
 public:
  // Bodies up to this size get a Content-Length of the server's own.
  static constexpr int64_t kMaxBufferedLength = 2048;
  // Memory bodies up to this size are copied behind the head, so that
  // responses to pipelined requests leave in one write.
  static constexpr size_t kMaxCopiedBody = 16 * 1024;
  // A body that is one file range of at most this size is read into the
  // output behind the head (pread), so that head and body leave in one
  // write; longer ranges are sent from the file with sendfile.
  static constexpr size_t kMaxCopiedFile = 16 * 1024;

  // A part of the response that Finish did not copy: `length` bytes at
  // `data`, or, when data is null, at `offset` of the file `fd`. A framing
  // piece (the last chunk) holds no body bytes.
  struct Piece {
    const char* data = nullptr;
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
    bool framing = false;
  };

  ServerResponse() = default;
  ServerResponse(const ServerResponse&) = delete;
  ServerResponse& operator=(const ServerResponse&) = delete;

  // Prepares a response to a request: `http10` for an HTTP/1.0 request
  // (status line "HTTP/1.0"), `head` for HEAD, `keepAlive` when the
  // connection may stay open after it.
  void Start(bool http10, bool head, bool keepAlive);

  HeaderMap& header() override { return header_; }
  void WriteHeader(int status) override;
  bool wroteHeader() const override { return wroteHeader_; }
  WriteResult Write(std::string_view data) override;
  void AdoptFile(UniqueFd file) override;
  WriteResult WriteFileRange(int64_t offset, int64_t length) override;
  WriteResult WriteParts(std::unique_ptr<BodyParts> parts, int64_t length) override;
  bool NotifyWhenSent(SendObserver* observer) override;

  // Frames the response after the handler returned (WriteHeader(200) first
  // if the handler wrote nothing). Appends the head to `out`, and the body
  // too when it is in memory and at most kMaxCopiedBody bytes, or one file
  // range of at most kMaxCopiedFile bytes (its file is closed then; a file
  // that ends before the range leaves `out` short and sets *close). Returns
  // what remains to be sent after `out`, in order (of a WriteParts body, the
  // first batch: see MorePieces); the pieces stay valid until Clear(),
  // Start() or MorePieces(). Sets *close when the connection must close
  // after this response.
  std::span<const Piece> Finish(std::string& out, bool* close);

  // True when the body has parts that Finish or MorePieces did not return yet.
  bool HasMorePieces() const { return stream_ != nullptr; }
  // The next batch of the body, once the pieces returned before are sent;
  // valid until the next call, Clear() or Start(). Returns false when the
  // parts do not add up to the length they were written with: the frame
  // cannot be completed and the connection must close.
  bool MorePieces(std::span<const Piece>* pieces);

  // The connection's report, once per Finish, when no more of the pieces
  // will be sent: the socket took `pieceBodyBytes` body bytes of them (framing
  // pieces not counted). Tells the observer, if there is one, and forgets it.
  void ReportSent(int64_t pieceBodyBytes);

  // Closes the adopted files and forgets the body.
  void Clear();
  // Clear(), and gives up body storage beyond `maxKept` bytes.
  void Trim(size_t maxKept);

  int status() const { return status_; }
  // Body bytes accepted so far (counted for HEAD too).
  int64_t bodyBytes() const { return bodyBytes_; }

 private:
  // A range of the body: bytes of body_ or of files_[file].
  struct Part {
    int file = -1;  // -1: memory
    int64_t offset = 0;
    int64_t length = 0;
  };

  WriteResult Accept(int64_t length, int64_t* accepted);
  // Writes the parts not asked for yet into the body as it stands, so that
  // what comes after them keeps its place.
  void DrainStream();
  // Appends the stream's next parts, up to a batch, to pieces_ (their bytes
  // in streamText_); ends the stream (with the last chunk when chunked) once
  // it has no parts left. False when the parts fall short of or exceed the
  // length written.
  bool PullBatch();
  void AppendPart(int file, int64_t offset, int64_t length);
  // Appends the bytes of the file range `part` to `out` and closes the
  // response's files. Returns the bytes appended: fewer than the range when
  // the file ended before it.
  int64_t CopyFilePart(std::string& out, const Part& part);
  void AppendFramingHead(std::string& out, bool close, int64_t contentLength, bool chunked);

  HeaderMap header_;
  std::string head_;  // status line and the handler's fields
  std::string body_;
  std::vector<Part> parts_;
  std::vector<UniqueFd> files_;
  std::vector<Piece> pieces_;
  char chunkLine_[24];
  // A body written with WriteParts and not yet asked for in full.
  std::unique_ptr<BodyParts> stream_;
  int streamFile_ = -1;
  int64_t streamLeft_ = 0;  // bytes the stream still owes
  std::string streamText_;  // the bytes of the current batch
  bool chunked_ = false;
  bool fileParts_ = false;  // some body bytes are file ranges
  // Body bytes Finish left to the pieces (or, for a small file that ended
  // early, the bytes it no longer had).
  int64_t bodyInPieces_ = 0;
  SendObserver* observer_ = nullptr;

  int status_ = 200;
  bool wroteHeader_ = false;
  bool http10_ = false;
  bool headRequest_ = false;
  bool keepAlive_ = true;
  bool handlerDate_ = false;
  bool handlerClose_ = false;
  bool cut_ = false;             // a write went past the declared length
  int64_t declaredLength_ = -1;  // the handler's Content-Length
  int64_t bodyBytes_ = 0;
};

}  // namespace porch::http
