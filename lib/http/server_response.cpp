#include "lib/http/server_response.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/base/decimal.h"
#include "lib/http/httpdate.h"
#include "lib/http/status.h"

namespace porch::http {
namespace {

const StaticError kBodyNotAllowed(
    "http: request method or response status code does not allow body");
const StaticError kContentLengthExceeded("http: wrote more than the declared Content-Length");
const StaticError kNoFile("http: no file adopted for the response body");
const StaticError kBadRange("http: invalid file range");

constexpr std::array<bool, 256> MakeTokenTable() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) t[static_cast<unsigned char>(*p)] = true;
  return t;
}
constexpr std::array<bool, 256> kTokenByte = MakeTokenTable();

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!kTokenByte[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

bool BodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// Digits only, at most 18 of them so the value fits; -1 otherwise.
int64_t ParseLength(std::string_view s) {
  if (s.empty() || s.size() > 18) return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// True when the comma-separated list `value` holds the token "close".
bool HasCloseToken(std::string_view value) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFold(item, "close")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// A field value with CR and LF turned into spaces, so that no handler can
// start a field or a body of its own.
void AppendFieldValue(std::string& out, std::string_view value) {
  size_t start = out.size();
  out += value;
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = ' ';
  }
}

constexpr std::string_view kLastChunk = "\r\n0\r\n\r\n";
// Parts asked of a WriteParts body per batch, and the most bytes of theirs
// held at a time.
constexpr size_t kPartsPerBatch = 32;
constexpr size_t kMaxBatchText = 16 * 1024;

ServerResponse::Piece LastChunkPiece() {
  ServerResponse::Piece last;
  last.data = kLastChunk.data();
  last.length = static_cast<int64_t>(kLastChunk.size());
  last.framing = true;
  return last;
}

}  // namespace

void ServerResponse::Start(bool http10, bool head, bool keepAlive) {
  Clear();
  header_.Clear();
  head_.clear();
  status_ = 200;
  wroteHeader_ = false;
  http10_ = http10;
  headRequest_ = head;
  keepAlive_ = keepAlive;
  handlerDate_ = false;
  handlerClose_ = false;
  cut_ = false;
  declaredLength_ = -1;
  bodyBytes_ = 0;
  fileParts_ = false;
  bodyInPieces_ = 0;
  observer_ = nullptr;
}

void ServerResponse::Clear() {
  files_.clear();
  body_.clear();
  parts_.clear();
  pieces_.clear();
  stream_.reset();
  streamText_.clear();
  streamLeft_ = 0;
  chunked_ = false;
}

void ServerResponse::Trim(size_t maxKept) {
  Clear();
  if (body_.capacity() > maxKept) std::string().swap(body_);
  if (streamText_.capacity() > maxKept) std::string().swap(streamText_);
  if (head_.capacity() > maxKept) std::string().swap(head_);
}

void ServerResponse::WriteHeader(int status) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  // A code that cannot stand on a status line is the handler's fault.
  if (status < 100 || status > 999) status = 500;
  status_ = status;

  head_.clear();
  head_ += http10_ ? "HTTP/1.0 " : "HTTP/1.1 ";
  AppendDecimal(head_, status);
  head_ += ' ';
  head_ += StatusText(status);
  head_ += "\r\n";
  for (size_t i = 0; i < header_.size(); ++i) {
    std::string_view name = header_.name(i);
    std::string_view value = header_.value(i);
    if (!IsToken(name)) continue;
    if (EqualFold(name, "Content-Length")) {
      if (declaredLength_ < 0) declaredLength_ = ParseLength(value);
      continue;
    }
    if (EqualFold(name, "Transfer-Encoding")) continue;
    if (EqualFold(name, "Connection")) {
      if (HasCloseToken(value)) handlerClose_ = true;
      continue;
    }
    if (EqualFold(name, "Date")) handlerDate_ = true;
    head_ += name;
    head_ += ": ";
    AppendFieldValue(head_, value);
    head_ += "\r\n";
  }
  if (!BodyAllowed(status) && status != 304) declaredLength_ = -1;
}

WriteResult ServerResponse::Accept(int64_t length, int64_t* accepted) {
  if (!wroteHeader_) WriteHeader(200);
  *accepted = 0;
  if (!BodyAllowed(status_)) return WriteResult{0, Error::Static(kBodyNotAllowed)};
  Error err;
  if (declaredLength_ >= 0 && length > declaredLength_ - bodyBytes_) {
    length = declaredLength_ - bodyBytes_;
    cut_ = true;
    err = Error::Static(kContentLengthExceeded);
  }
  bodyBytes_ += length;
  *accepted = length;
  return WriteResult{length, err};
}

void ServerResponse::AppendPart(int file, int64_t offset, int64_t length) {
  if (length == 0 || headRequest_) return;
  if (file >= 0) fileParts_ = true;
  if (!parts_.empty()) {
    Part& last = parts_.back();
    if (last.file == file && last.offset + last.length == offset) {
      last.length += length;
      return;
    }
  }
  parts_.push_back(Part{file, offset, length});
}

WriteResult ServerResponse::Write(std::string_view data) {
  DrainStream();
  int64_t accepted;
  WriteResult r = Accept(static_cast<int64_t>(data.size()), &accepted);
  if (accepted > 0 && !headRequest_) {
    int64_t offset = static_cast<int64_t>(body_.size());
    body_.append(data.data(), static_cast<size_t>(accepted));
    AppendPart(-1, offset, accepted);
  }
  return r;
}

void ServerResponse::AdoptFile(UniqueFd file) { files_.push_back(std::move(file)); }

WriteResult ServerResponse::WriteFileRange(int64_t offset, int64_t length) {
  if (files_.empty() || !files_.back().valid()) {
    return WriteResult{0, Error::Static(kNoFile)};
  }
  if (offset < 0 || length < 0) return WriteResult{0, Error::Static(kBadRange)};
  DrainStream();
  int64_t accepted;
  WriteResult r = Accept(length, &accepted);
  if (accepted > 0) AppendPart(static_cast<int>(files_.size()) - 1, offset, accepted);
  return r;
}

WriteResult ServerResponse::WriteParts(std::unique_ptr<BodyParts> parts, int64_t length) {
  if (files_.empty() || !files_.back().valid()) {
    return WriteResult{0, Error::Static(kNoFile)};
  }
  if (length < 0) return WriteResult{0, Error::Static(kBadRange)};
  DrainStream();
  if (!wroteHeader_) WriteHeader(200);
  // A body the declared length would cut is written the plain way, which
  // cuts it where the length ends.
  if (!BodyAllowed(status_) || (declaredLength_ >= 0 && length > declaredLength_ - bodyBytes_)) {
    return Response::WriteParts(std::move(parts), length);
  }
  int64_t accepted;
  WriteResult r = Accept(length, &accepted);
  if (accepted > 0 && !headRequest_) {
    stream_ = std::move(parts);
    streamFile_ = static_cast<int>(files_.size()) - 1;
    streamLeft_ = accepted;
  }
  return r;
}

bool ServerResponse::NotifyWhenSent(SendObserver* observer) {
  if (!fileParts_ && stream_ == nullptr) return false;
  observer_ = observer;
  return true;
}

void ServerResponse::ReportSent(int64_t pieceBodyBytes) {
  SendObserver* observer = observer_;
  if (observer == nullptr) return;
  observer_ = nullptr;
  observer->BodySent(bodyBytes_ - bodyInPieces_ + pieceBodyBytes);
}

void ServerResponse::DrainStream() {
  if (stream_ == nullptr) return;
  std::unique_ptr<BodyParts> parts = std::move(stream_);
  std::string text;
  int64_t offset = 0;
  int64_t length = 0;
  while (streamLeft_ > 0) {
    text.clear();
    if (!parts->Next(text, &offset, &length)) break;
    int64_t take = std::min<int64_t>(static_cast<int64_t>(text.size()), streamLeft_);
    if (take > 0) {
      AppendPart(-1, static_cast<int64_t>(body_.size()), take);
      body_.append(text.data(), static_cast<size_t>(take));
      streamLeft_ -= take;
    }
    take = std::min(length, streamLeft_);
    if (take > 0) {
      AppendPart(streamFile_, offset, take);
      streamLeft_ -= take;
    }
  }
  // Parts that fell short leave the body short: Finish closes after it.
  if (streamLeft_ > 0) cut_ = true;
  streamLeft_ = 0;
}

bool ServerResponse::PullBatch() {
  streamText_.clear();
  size_t first = pieces_.size();
  int64_t offset = 0;
  int64_t length = 0;
  size_t count = 0;
  bool ended = false;
  bool overrun = false;
  while (count < kPartsPerBatch && streamText_.size() < kMaxBatchText) {
    size_t start = streamText_.size();
    if (!stream_->Next(streamText_, &offset, &length)) {
      ended = true;
      break;
    }
    size_t textLength = streamText_.size() - start;
    if (static_cast<int64_t>(textLength) + length > streamLeft_) {
      overrun = true;  // the parts before it still go out
      break;
    }
    streamLeft_ -= static_cast<int64_t>(textLength) + length;
    // The text may move while the batch grows; pieces point into it after.
    Piece text;
    text.offset = static_cast<int64_t>(start);
    text.length = static_cast<int64_t>(textLength);
    if (textLength > 0) pieces_.push_back(text);
    if (length > 0) {
      Piece file;
      file.fd = files_[static_cast<size_t>(streamFile_)].get();
      file.offset = offset;
      file.length = length;
      pieces_.push_back(file);
    }
    ++count;
  }
  for (size_t i = first; i < pieces_.size(); ++i) {
    if (pieces_[i].fd < 0) {
      pieces_[i].data = streamText_.data() + pieces_[i].offset;
      pieces_[i].offset = 0;
    }
  }
  if (overrun) return false;
  if (ended || streamLeft_ == 0) {
    if (streamLeft_ != 0) return false;
    // A stream that owes nothing more may still hold empty parts: dropped.
    stream_.reset();
    if (chunked_) pieces_.push_back(LastChunkPiece());
  }
  return true;
}

bool ServerResponse::MorePieces(std::span<const Piece>* pieces) {
  pieces_.clear();
  *pieces = {};
  if (stream_ == nullptr) return true;
  if (!PullBatch()) return false;
  *pieces = pieces_;
  return true;
}

int64_t ServerResponse::CopyFilePart(std::string& out, const Part& part) {
  int fd = files_[static_cast<size_t>(part.file)].get();
  size_t at = out.size();
  size_t want = static_cast<size_t>(part.length);
  out.resize(at + want);
  size_t got = 0;
  while (got < want) {
    ssize_t n = pread(fd, out.data() + at + got, want - got, static_cast<off_t>(part.offset) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(at + got);
  files_.clear();  // nothing more is read from it
  return static_cast<int64_t>(got);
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

std::span<const ServerResponse::Piece> ServerResponse::Finish(std::string& out, bool* close) {
  if (!wroteHeader_) WriteHeader(200);
  pieces_.clear();
  bodyInPieces_ = 0;
  bool closeAfter = !keepAlive_ || handlerClose_ || status_ < 200;
  int64_t contentLength = -1;
  bool chunked = false;
  bool sendBody = false;

  if (!BodyAllowed(status_)) {
    contentLength = declaredLength_;  // kept for 304 only
  } else if (headRequest_) {
    if (declaredLength_ >= 0) {
      contentLength = declaredLength_;
    } else if (bodyBytes_ > 0 && bodyBytes_ <= kMaxBufferedLength) {
      contentLength = bodyBytes_;
    }
  } else if (declaredLength_ >= 0) {
    contentLength = declaredLength_;
    sendBody = true;
    // Never a frame the body does not fill: the client sees the short body
    // end with the connection.
    if (bodyBytes_ != declaredLength_ || cut_) closeAfter = true;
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
  *close = closeAfter;

  AppendFramingHead(out, closeAfter, contentLength, chunked);
  chunked_ = chunked;
  if (!sendBody) {
    stream_.reset();
    return {};
  }
  if (parts_.empty() && stream_ == nullptr) return {};

  bool inMemory = files_.empty() && body_.size() <= kMaxCopiedBody;
  if (chunked) {
    char* p = chunkLine_ + sizeof chunkLine_;
    *--p = '\n';
    *--p = '\r';
    uint64_t v = static_cast<uint64_t>(bodyBytes_);
    do {
      *--p = "0123456789abcdef"[v & 15];
      v >>= 4;
    } while (v != 0);
    out.append(p, static_cast<size_t>(chunkLine_ + sizeof chunkLine_ - p));
  }
  if (inMemory) {
    out += body_;
    if (chunked) out += kLastChunk;
    return {};
  }
  if (stream_ == nullptr && parts_.size() == 1 && parts_[0].file >= 0 &&
      parts_[0].length <= static_cast<int64_t>(kMaxCopiedFile)) {
    // A small file leaves with its head in one write. A file that shrank
    // since its size was taken leaves the frame short: the connection
    // closes after it, as when sendfile meets the end early.
    int64_t missing = parts_[0].length - CopyFilePart(out, parts_[0]);
    if (missing > 0) {
      // The bytes the file no longer had never leave: the report on what
      // was sent (ReportSent, with no pieces) counts only those copied.
      bodyInPieces_ = missing;
      *close = true;
      return {};
    }
    if (chunked) out += kLastChunk;
    return {};
  }
  // From here on every body byte is in the pieces.
  bodyInPieces_ = bodyBytes_;
  for (const Part& part : parts_) {
    Piece piece;
    if (part.file < 0) {
      piece.data = body_.data() + part.offset;
    } else {
      piece.fd = files_[static_cast<size_t>(part.file)].get();
      piece.offset = part.offset;
    }
    piece.length = part.length;
    pieces_.push_back(piece);
  }
  if (stream_ != nullptr) {
    // The first batch of the parts; the rest as the connection asks. A
    // stream that cannot fill its length stops here: the frame stays short
    // and the connection closes after it.
    if (!PullBatch()) {
      stream_.reset();
      *close = true;
    }
    return pieces_;
  }
  if (chunked) pieces_.push_back(LastChunkPiece());
  return pieces_;
}

}  // namespace porch::http
