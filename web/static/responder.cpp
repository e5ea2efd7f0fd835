// The file is never read here except for the at most 512 bytes sniffed for
// a content type, and those with pread, so its offset is never moved.
#include "web/static/responder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/decimal.h"
#include "lib/base/fd.h"
#include "lib/base/scratch.h"
#include "lib/http/httpdate.h"
#include "lib/mime/mime.h"
#include "web/static/multipart.h"
#include "web/static/preconditions.h"
#include "web/static/ranges.h"

namespace porch::web {

namespace {

constexpr size_t kSniffLength = 512;

// Buffers reused from one response to the next on the same thread. A
// handler runs to its end on one thread, so nothing else touches them.
struct Scratch {
  std::string text;
  std::string contentType;
  std::vector<ByteRange> ranges;
};

void ReleaseIfLarge(Scratch& s) {
  porch::ReleaseIfLarge(s.text);
  porch::ReleaseIfLarge(s.ranges);
}

// The plain-text answer for the responder's own failures (416, 500).
void ServeError(ResponseWriter& w, int code, std::string_view message) {
  http::HeaderMap& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string& body = ThreadScratch<Scratch>().text;
  body.assign(message);
  body.push_back('\n');
  // 416 and 500 allow a body and no Content-Length is set, so the write is
  // never refused; ServeContent reports nothing, and a client that goes away
  // shows in what the connection sends, not here.
  (void)w.Write(body);
}

// The extension of a base name: its last "." and what follows, or "".
std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The size of the open file: from its attributes for a regular file, else by
// seeking to its end and back. -1 when neither works.
int64_t FileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) return -1;
  return end;
}

}  // namespace

void ServeContent(Context& c, std::string_view name, timespec modTime, int64_t size,
                  UniqueFd file) {
  ResponseWriter& w = c.response();
  http::HeaderMap& h = w.header();
  const http::Request& request = c.request();
  Scratch& scratch = ThreadScratch<Scratch>();

  // 1. Last-Modified, unless the time is unknown. A time ahead of the clock
  // is never sent: the response's own date goes out instead, set here as
  // Date too so that the two are the same text. The conditions below still
  // compare the file's own time, so a client that sends that date back gets
  // the file rather than a 304 for every edit until the clock catches up.
  if (!IsUnknownTime(modTime)) {
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);  // the clock of CurrentHttpDate
    if (modTime.tv_sec > now.tv_sec) {
      std::string_view date = http::CurrentHttpDate();
      h.Set("Date", date);
      h.Set("Last-Modified", date);
    } else {
      scratch.text.clear();
      http::AppendHttpDate(scratch.text, modTime.tv_sec);
      h.Set("Last-Modified", scratch.text);
    }
  }

  // 2. Preconditions.
  PreconditionResult pre = EvaluatePreconditions(request, modTime);
  if (pre.outcome == Precondition::kPreconditionFailed) {
    w.WriteHeader(412);
    return;
  }
  if (pre.outcome == Precondition::kNotModified) {
    h.Del("Content-Type");
    h.Del("Content-Length");
    h.Del("Content-Encoding");
    w.WriteHeader(304);
    return;
  }
  std::string_view rangeHeader = pre.honourRange ? request.Get("Range") : std::string_view();

  // 3. Content type: by extension, else by the first bytes.
  std::string_view contentType;
  if (h.Has("Content-Type")) {
    scratch.contentType.assign(h.Get("Content-Type"));
    contentType = scratch.contentType;
  } else {
    std::string_view ext = Extension(name);
    if (!ext.empty()) contentType = mime::TypeByExtension(ext);
    if (contentType.empty()) {
      char head[kSniffLength];
      size_t got = ReadAt(file.get(), head, sizeof head, 0);
      contentType = mime::Sniff(std::string_view(head, got));
    }
    h.Set("Content-Type", contentType);
  }

  // 4. Size.
  if (size < 0) size = FileSize(file.get());
  if (size < 0) {
    ServeError(w, 500, "seeker can't seek");
    return;
  }

  // 5. Ranges.
  std::vector<ByteRange>& ranges = scratch.ranges;
  ranges.clear();
  if (!rangeHeader.empty()) {
    switch (ParseByteRanges(rangeHeader, size, ranges)) {
      case RangeOutcome::kPartial:
        break;
      case RangeOutcome::kWhole:
        ranges.clear();
        break;
      case RangeOutcome::kInvalid:
        ServeError(w, 416, "invalid range");
        return;
      case RangeOutcome::kNoOverlap:
        scratch.text.assign("bytes */");
        AppendDecimal(scratch.text, size);
        h.Set("Content-Range", scratch.text);
        ServeError(w, 416, "invalid range: failed to overlap");
        return;
    }
  }
  // A multipart body longer than the largest int64 cannot be framed; it is
  // served whole, as when the ranges add up to more than the file.
  std::optional<int64_t> multipartLength;
  if (ranges.size() > 1) {
    multipartLength = MultipartLength(ranges, size, kBoundaryLength, contentType.size());
    if (!multipartLength) ranges.clear();
  }

  // 6 and 7. Status, framing fields and body.
  int status = 200;
  int64_t sendLength = size;
  char boundary[kBoundaryLength];
  if (ranges.size() == 1) {
    status = 206;
    scratch.text.clear();
    AppendContentRange(scratch.text, ranges[0], size);
    h.Set("Content-Range", scratch.text);
    sendLength = ranges[0].length;
  } else if (ranges.size() > 1) {
    if (Error err = NewBoundary(boundary); !err.ok()) {
      ServeError(w, 500, err.Text());
      return;
    }
    status = 206;
    std::string_view b(boundary, kBoundaryLength);
    sendLength = *multipartLength;
    scratch.text.assign("multipart/byteranges; boundary=");
    scratch.text.append(b);
    h.Set("Content-Type", scratch.text);
  }
  h.Set("Accept-Ranges", "bytes");
  h.Set("Content-Length", DecimalText(sendLength).view());
  w.WriteHeader(status);

  if (request.method == "HEAD" || sendLength == 0) {
    ReleaseIfLarge(scratch);
    return;
  }
  w.AdoptFile(std::move(file));
  if (ranges.size() <= 1) {
    int64_t offset = ranges.empty() ? 0 : ranges[0].start;
    // The status allows a body and the length is the Content-Length set
    // above, so the range is never refused; what the client takes of it is
    // the connection's to count.
    (void)w.WriteFileRange(offset, sendLength);
  } else {
    // The server asks for the parts as it sends them. A client that stops
    // reading makes it drop the rest; that changes nothing for the handler.
    std::string_view b(boundary, kBoundaryLength);
    // Never refused, as for the single range above.
    (void)w.WriteParts(std::make_unique<MultipartParts>(ranges, size, b, contentType), sendLength);
  }
  ReleaseIfLarge(scratch);
}

}  // namespace porch::web
