/*
 * Turns a handler's status, fields and body writes into a framed HTTP/1.x response. WriteHeader
 * freezes the status line and fields, whether the handler calls it or the first body write or
 * Finish does. Body writes then go through Accept, which counts them against the declared length,
 * and what it lets in becomes extents over memory or a descriptor. A parts body stays pending as a
 * generator until a later write expands it in place. Finish picks the framing from those counts,
 * so it must come after the last write, and Start must reset them before the object is reused.
 */
#include "lib/http/server_response.h"

#include <algorithm>

#include "lib/base/ascii.h"
#include "lib/base/decimal.h"
#include "lib/http/httpdate.h"
#include "lib/http/send_limits.h"
#include "lib/http/status.h"

namespace porch::http {
namespace {

const StaticError kBodyNotAllowed(
    "http: request method or response status code does not allow body");
const StaticError kContentLengthExceeded("http: wrote more than the declared Content-Length");
const StaticError kNoFile("http: no file adopted for the response body");
const StaticError kBadRange("http: invalid file range");

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// True when the comma-separated list `value` holds the token "close".
bool HasCloseToken(std::string_view value) {
  // The callback answers false at "close" and the result is negated, so a match comes out as true.
  return !ForEachListElement(value, ',',
                             [](std::string_view item) { return !AsciiEqualFold(item, "close"); });
}

// A field value with CR and LF turned into spaces, so that no handler can
// start a field or a body of its own.
void AppendFieldValue(std::string& out, std::string_view value) {
  size_t start = out.size();
  out += value;
  for (size_t i = start; i < out.size(); ++i) {
    // NUL is replaced as well. Each byte is swapped for one space, so "a\r\nb" becomes "a", two
    // spaces, "b".
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
  }
}

// Appends the chunk-size line of a chunked body of `length` bytes, sent as
// one extent.
void AppendChunkLine(std::string& out, int64_t length) {
  char line[24];
  // Filled from the end backwards, as the digits come out lowest first: 3000 gives "bb8" and CRLF.
  // A 64-bit value needs at most 16 digits, so 24 bytes are enough.
  char* p = line + sizeof line;
  *--p = '\n';
  *--p = '\r';
  uint64_t v = static_cast<uint64_t>(length);
  do {
    *--p = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  out.append(p, static_cast<size_t>(line + sizeof line - p));
}

}  // namespace

void ServerResponse::Start(bool http10, bool head, bool keepAlive) {
  out_.Clear();
  out_.record.Start();
  fileExtents_ = false;
  header_.Clear();
  head_.clear();
  status_ = 200;
  wroteHeader_ = false;
  http10_ = http10;
  headRequest_ = head;
  keepAlive_ = keepAlive;
  handlerDate_ = false;
  handlerClose_ = false;
  bodyShort_ = false;
  declaredLength_ = -1;
  bodyBytes_ = 0;
}

void ServerResponse::Trim(size_t maxKept) {
  out_.Clear();
  // Swapping with an empty string releases the storage, which clear() is not bound to do.
  if (out_.memory.capacity() > maxKept) std::string().swap(out_.memory);
  if (head_.capacity() > maxKept) std::string().swap(head_);
}

void ServerResponse::WriteHeader(int status) {
  // The first call wins. Fields changed in header_ after it no longer reach the client.
  if (wroteHeader_) return;
  wroteHeader_ = true;
  // A code that cannot stand on a status line is the handler's fault.
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  out_.record.SetStatus(status);

  head_.clear();
  head_ += http10_ ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendDecimal(head_, status);
  head_ += ' ';
  head_ += StatusText(status);
  head_ += "\r\n";
  for (size_t i = 0; i < header_.size(); ++i) {
    std::string_view name = header_.name(i);
    std::string_view value = header_.value(i);
    // A field whose name is not a token is dropped whole, since a bad name cannot be repaired the
    // way a value can.
    if (!IsToken(name)) continue;
    if (AsciiEqualFold(name, "Content-Length")) {
      // Not copied to head_, because Finish decides whether a length is sent. Once a field has
      // given a length, later ones are ignored.
      if (declaredLength_ < 0) declaredLength_ = ParseLength(value);
      continue;
    }
    if (AsciiEqualFold(name, "Transfer-Encoding")) continue;
    if (AsciiEqualFold(name, "Connection")) {
      if (HasCloseToken(value)) handlerClose_ = true;
      continue;
    }
    if (AsciiEqualFold(name, "Date")) handlerDate_ = true;
    head_ += name;
    head_ += ": ";
    AppendFieldValue(head_, value);
    head_ += "\r\n";
  }
  // For 1xx and 204 the handler's length is forgotten here; for 304 it survives so that Finish can
  // send it.
  if (!BodyAllowed(status) && status != 304) declaredLength_ = -1;
}

// Every body write is counted here, for HEAD too, where the bytes are counted but never stored. A
// write may be accepted in part: with 4 declared and 2 written, a write of 4 yields 2 and an
// error.
WriteResult ServerResponse::Accept(int64_t length, int64_t* accepted) {
  if (!wroteHeader_) WriteHeader(200);
  *accepted = 0;
  if (!BodyAllowed(status_)) return WriteResult{0, Error::Static(kBodyNotAllowed)};
  Error err;
  // Compared by subtraction, as bodyBytes_ + length could overflow. bodyBytes_ never passes
  // declaredLength_, so the difference is not negative.
  if (declaredLength_ >= 0 && length > declaredLength_ - bodyBytes_) {
    length = declaredLength_ - bodyBytes_;
    bodyShort_ = true;
    err = Error::Static(kContentLengthExceeded);
  }
  bodyBytes_ += length;
  out_.record.Accept(length);
  *accepted = length;
  return WriteResult{length, err};
}

void ServerResponse::AppendExtent(Extent::Kind kind, int fd, int64_t offset, int64_t length) {
  // Returning before fileExtents_ is set keeps WhenEnded from waiting for a file that a HEAD
  // response never sends.
  if (length == 0 || headRequest_) return;
  if (kind == Extent::Kind::kFile) fileExtents_ = true;
  if (!out_.extents.empty()) {
    Extent& last = out_.extents.back();
    // Adjoining ranges merge: offset 2 length 3, then offset 5 length 2, become offset 2 length 5.
    // Memory extents all carry fd -1, so they merge by the same test.
    if (last.kind == kind && last.fd == fd && last.offset + last.length == offset) {
      last.length += length;
      return;
    }
  }
  Extent extent;
  extent.kind = kind;
  extent.fd = fd;
  extent.offset = offset;
  extent.length = length;
  out_.extents.push_back(extent);
}

WriteResult ServerResponse::Write(std::string_view data) {
  DrainParts();
  int64_t accepted;
  WriteResult r = Accept(static_cast<int64_t>(data.size()), &accepted);
  if (accepted > 0 && !headRequest_) {
    // Taken before the append, so it is where the new bytes begin.
    int64_t offset = static_cast<int64_t>(out_.memory.size());
    out_.memory.append(data.data(), static_cast<size_t>(accepted));
    AppendExtent(Extent::Kind::kMemory, -1, offset, accepted);
  }
  return r;
}

// Earlier files stay in the list, because extents already recorded refer to them by bare
// descriptor number.
void ServerResponse::AdoptFile(UniqueFd file) { out_.files.push_back(std::move(file)); }

WriteResult ServerResponse::WriteFileRange(int64_t offset, int64_t length) {
  if (out_.files.empty() || !out_.files.back().valid()) {
    return WriteResult{0, Error::Static(kNoFile)};
  }
  // Checked before Accept, so a refused range neither fixes the head nor changes the counts.
  if (offset < 0 || length < 0) return WriteResult{0, Error::Static(kBadRange)};
  DrainParts();
  int64_t accepted;
  WriteResult r = Accept(length, &accepted);
  if (accepted > 0) AppendExtent(Extent::Kind::kFile, out_.files.back().get(), offset, accepted);
  return r;
}

WriteResult ServerResponse::WriteParts(std::unique_ptr<BodyParts> parts, int64_t length) {
  if (out_.files.empty() || !out_.files.back().valid()) {
    return WriteResult{0, Error::Static(kNoFile)};
  }
  if (length < 0) return WriteResult{0, Error::Static(kBadRange)};
  DrainParts();
  if (!wroteHeader_) WriteHeader(200);
  // A body the declared length would cut is written the plain way, which
  // cuts it where the length ends.
  if (!BodyAllowed(status_) || (declaredLength_ >= 0 && length > declaredLength_ - bodyBytes_)) {
    return Response::WriteParts(std::move(parts), length);
  }
  int64_t accepted;
  WriteResult r = Accept(length, &accepted);
  if (accepted > 0 && !headRequest_) {
    out_.parts = std::move(parts);
    // Remembered now, since a later AdoptFile would change which file is last.
    out_.partsFd = out_.files.back().get();
    out_.partsLength = accepted;
  }
  return r;
}

bool ServerResponse::WhenEnded(ExchangeListener& listener) {
  // Listening comes before Raise, so that this listener is among those told.
  out_.record.Listen(listener);
  // Bytes in memory are accepted as written: nothing is left to wait for.
  if (fileExtents_ || out_.parts != nullptr) return false;
  out_.record.Raise();
  return true;
}

void ServerResponse::DrainParts() {
  if (out_.parts == nullptr) return;
  // Moved out first, so the generator is no longer pending while its output is appended.
  std::unique_ptr<BodyParts> parts = std::move(out_.parts);
  int64_t left = out_.partsLength;
  out_.partsLength = 0;
  std::string text;
  int64_t offset = 0;
  int64_t length = 0;
  while (left > 0) {
    text.clear();
    if (!parts->Next(text, &offset, &length)) break;
    int64_t take = std::min<int64_t>(static_cast<int64_t>(text.size()), left);
    if (take > 0) {
      // The extent is recorded before the append, while memory.size() is still the offset of the
      // new text.
      AppendExtent(Extent::Kind::kMemory, -1, static_cast<int64_t>(out_.memory.size()), take);
      out_.memory.append(text.data(), static_cast<size_t>(take));
      left -= take;
    }
    take = std::min(length, left);
    if (take > 0) {
      AppendExtent(Extent::Kind::kFile, out_.partsFd, offset, take);
      left -= take;
    }
  }
  // bodyBytes_ keeps the promised count: parts written as 10 that give 3 leave 7 missing, and the
  // framing still announces all 10.
  if (left > 0) bodyShort_ = true;
}

void ServerResponse::AppendFramingHead(std::string& out, bool close, int64_t contentLength,
                                       bool chunked) {
  out += head_;
  if (close) {
    out += "Connection: close\r\n";
  } else if (http10_) {
    out += "Connection: keep-alive\r\n";
  }
  if (!handlerDate_) {
    out += "Date: ";
    out += CurrentHttpDate();
    out += "\r\n";
  }
  if (contentLength >= 0) {
    out += "Content-Length: ";
    AppendDecimal(out, contentLength);
    out += "\r\n";
  } else if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  }
  out += "\r\n";
}

bool ServerResponse::Finish(std::string& out) {
  if (!wroteHeader_) WriteHeader(200);
  // Parts still pending are not run here, so a shortfall in them cannot show in this result.
  bool closeAfter = !keepAlive_ || handlerClose_ || status_ < 200;
  int64_t contentLength = -1;
  bool chunked = false;
  bool sendBody = false;

  if (!BodyAllowed(status_)) {
    contentLength = declaredLength_;  // kept for 304 only
  } else if (headRequest_) {
    // A HEAD response to which nothing was written gets no length, rather than a claim that the
    // body is empty.
    if (declaredLength_ >= 0) {
      contentLength = declaredLength_;
    } else if (bodyBytes_ > 0 && bodyBytes_ <= kMaxBufferedLength) {
      contentLength = bodyBytes_;
    }
  } else if (declaredLength_ >= 0) {
    contentLength = declaredLength_;
    sendBody = true;
    // With 10 declared and 4 written, the head still says 10, and only closing tells the client
    // that the rest will not come.
    if (bodyBytes_ != declaredLength_) bodyShort_ = true;
  } else if (bodyBytes_ <= kMaxBufferedLength) {
    contentLength = bodyBytes_;
    sendBody = true;
  } else if (!http10_) {
    chunked = true;
    sendBody = true;
  } else {
    closeAfter = true;  // the end of the body is the end of the connection
    sendBody = true;
  }

  // Never a frame the body does not fill: the client sees the short body
  // end with the connection, and a chunked one never ends well.
  if (sendBody && bodyShort_) closeAfter = true;
  AppendFramingHead(out, closeAfter, contentLength, chunked);
  if (!sendBody) {
    out_.extents.clear();
    out_.parts.reset();
    out_.partsLength = 0;
  } else if (chunked) {
    // The size covers the whole body, pending parts included, so it must follow the head directly
    // and precede all body bytes.
    AppendChunkLine(out, bodyBytes_);
    out_.chunked = !bodyShort_;  // the outbox adds the last chunk
  }
  return closeAfter;
}

}  // namespace porch::http
