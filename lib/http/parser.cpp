#include "lib/http/parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "lib/base/ascii.h"
#include "lib/base/decimal.h"
#include "lib/http/byte_classes.h"
#include "lib/http/headers.h"
#include "lib/http/percent_decode.h"

namespace porch::http {

namespace {

// Bytes a head may exceed the caller's limit by before it is refused.
constexpr size_t kHeadSlack = 4096;

// Calls fn(element) for each comma-separated element of a field value.
template <typename Fn>
bool ForEachElement(std::string_view value, Fn fn) {
  return ForEachListElement(value, ',', fn);
}

// Reads a Content-Length value: digits only, several equal elements allowed.
// Returns false for anything else (sign, space, empty element, overflow,
// differing elements).
bool ParseContentLength(std::string_view value, int64_t* out) {
  int64_t first = -1;
  return ForEachElement(value, [&first, out](std::string_view e) {
    int64_t n = ParseLength(e);
    if (n < 0) return false;
    if (first >= 0 && n != first) return false;
    first = n;
    *out = n;
    return true;
  });
}

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// True when a byte of x is below n (n <= 128), or is 0x7f.
inline bool HasCtl(uint64_t x, uint64_t n) {
  uint64_t del = x ^ (kOnes * 0x7f);
  return (((x - kOnes * n) & ~x) | ((del - kOnes) & ~del)) & kHighs;
}

// Returns the first byte at or after p, before end, not of class `cls`;
// eight bytes at a time while none is below `lowest` or DEL (a byte class
// that excludes all of those, and more only below `lowest`).
inline const char* Skip(const char* p, const char* end, uint8_t cls, uint64_t lowest) {
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if (HasCtl(x, lowest)) break;
    p += 8;
  }
  while (p < end && Is(*p, cls)) ++p;
  return p;
}

// Field names compared with a lower-case literal of letters, digits and
// "-"; names are tokens, and only letters among the tokens fold that way.
inline bool NameIs(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((name[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// The HTTP/2 connection preface, "PRI * HTTP/2.0".
inline bool IsPreface(const Request& req) {
  return req.major == 2 && req.minor == 0 && req.method == "PRI" && req.target == "*";
}

enum class LineKind { kField, kEmpty, kIncomplete, kBad };

// Reads the header line at p: a field, or the empty line ending the head.
// *next is set past its line end for kField and kEmpty. kBad for a line
// that starts with white space (obs-fold, or white space before the first
// field), a name that is not a token or not followed by ":", a control byte
// in the value, or a bare CR.
LineKind ReadFieldLine(const char* p, const char* end, Field* field, const char** next) {
  if (p == end) return LineKind::kIncomplete;
  if (*p == '\n' || *p == '\r') {
    if (*p == '\r') {
      if (p + 1 == end) return LineKind::kIncomplete;
      if (p[1] != '\n') return LineKind::kBad;
      ++p;
    }
    *next = p + 1;
    return LineKind::kEmpty;
  }
  const char* q = p;
  while (q < end && Is(*q, kToken)) ++q;
  if (q == end) return LineKind::kIncomplete;
  if (q == p || *q != ':') return LineKind::kBad;
  field->name = std::string_view(p, q - p);
  ++q;
  while (q < end && IsOws(*q)) ++q;
  const char* v = q;
  q = Skip(q, end, kValueByte, 0x20);
  if (q == end) return LineKind::kIncomplete;
  const char* lineEnd = q;
  if (*q == '\r') {
    if (q + 1 == end) return LineKind::kIncomplete;
    if (q[1] != '\n') return LineKind::kBad;
    ++q;
  } else if (*q != '\n') {
    return LineKind::kBad;
  }
  *next = q + 1;
  while (lineEnd > v && IsOws(lineEnd[-1])) --lineEnd;
  field->value = std::string_view(v, lineEnd - v);
  return LineKind::kField;
}

}  // namespace

HeadStatus RequestParser::Parse(std::string_view buf, size_t limit, ParsedHead* out,
                                Rejection* why) {
  // Only the first limit + slack bytes can hold an acceptable head.
  const size_t cap = limit > std::numeric_limits<size_t>::max() - kHeadSlack
                         ? std::numeric_limits<size_t>::max()
                         : limit + kHeadSlack;
  const size_t window = std::min(buf.size(), cap);
  const char* data = buf.data();
  auto finish = [this, why](HeadStatus status, Rejection rejection) {
    *why = rejection;
    if (status != HeadStatus::kIncomplete) Reset();
    return status;
  };
  auto incomplete = [&] {
    if (buf.size() > window) return finish(HeadStatus::kRejected, Rejection::kHeaderTooLarge);
    return finish(HeadStatus::kIncomplete, Rejection::kNone);
  };
  auto parse = [&](size_t end) {
    Rejection r = Rejection::kNone;
    size_t used = 0;
    HeadStatus status = ParseHead(data + start_, data + end, out, &used, &r);
    out->headLength = start_ + used;
    return std::make_pair(status, r);
  };

  // Empty lines before the request line are skipped (RFC 9112 section 2.2).
  if (!startKnown_) {
    size_t p = start_;
    while (p < window) {
      if (data[p] == '\n') {
        ++p;
      } else if (data[p] == '\r') {
        if (p + 1 >= window) break;
        if (data[p + 1] != '\n') return finish(HeadStatus::kRejected, Rejection::kBadRequest);
        p += 2;
      } else {
        startKnown_ = true;
        break;
      }
    }
    start_ = p;
    if (!startKnown_) return incomplete();
    scanned_ = std::max(scanned_, start_);
  }

  // Once the request line is complete, whatever has arrived is read in one
  // pass; most heads come whole and are done here. A bad line is answered
  // without waiting for the rest of the head.
  if (!lineChecked_) {
    const void* nl = std::memchr(data + scanned_, '\n', window - scanned_);
    if (nl == nullptr) {
      scanned_ = window;
      return incomplete();
    }
    auto [status, r] = parse(window);
    if (status != HeadStatus::kIncomplete) return finish(status, r);
    // From here on each line is checked once, when its line feed arrives,
    // and the head is read again only once it is complete.
    lineChecked_ = true;
    lineStart_ = scanned_ = out->headLength;
    return incomplete();
  }

  size_t end = 0;
  size_t p = scanned_;
  while (p < window) {
    const char* nl = static_cast<const char*>(std::memchr(data + p, '\n', window - p));
    if (nl == nullptr) {
      p = window;
      break;
    }
    Field field;
    const char* next = nullptr;
    LineKind kind = ReadFieldLine(data + lineStart_, nl + 1, &field, &next);
    if (kind == LineKind::kEmpty) {
      end = nl + 1 - data;
      break;
    }
    if (kind != LineKind::kField || next != nl + 1 ||
        (NameIs(field.name, "content-length") && !NoteLength(field.value))) {
      return finish(HeadStatus::kRejected, Rejection::kBadRequest);
    }
    lineStart_ = p = next - data;
  }
  if (end == 0) {
    scanned_ = p;
    return incomplete();
  }
  auto [status, r] = parse(end);
  if (status == HeadStatus::kIncomplete || out->headLength != end) {
    // Cannot happen: both readers end lines at the same line feeds.
    return finish(HeadStatus::kRejected, Rejection::kBadRequest);
  }
  return finish(status, r);
}

bool RequestParser::NoteLength(std::string_view value) {
  int64_t n = 0;
  if (!ParseContentLength(value, &n)) return false;
  if (lengthSeen_ && n != length_) return false;
  lengthSeen_ = true;
  length_ = n;
  return true;
}

// What the header fields say about host, framing and persistence, gathered
// while they are read.
struct RequestParser::FieldSummary {
  int hosts = 0;
  int transferEncodings = 0;
  bool connectionClose = false;
  bool connectionKeepAlive = false;
  bool expectContinue = false;
  bool expectOther = false;
  std::string_view host;
  std::string_view transferEncoding;
};

// Reads the head in [begin, end) in one pass.
//  kComplete: out is filled; *used is the head's length.
//  kIncomplete: the head goes on past end; *used is the length of the
//    complete lines read (0 while the request line is unfinished).
//  kRejected: *why says the answer (for kExpectationFailed out is filled).
HeadStatus RequestParser::ParseHead(const char* const begin, const char* const end, ParsedHead* out,
                                    size_t* used, Rejection* why) {
  // Cleared member by member, keeping the peer: this runs per request, and
  // a whole-struct assignment costs a block fill and copy.
  Request& req = out->request;
  req.method = req.target = req.rawPath = req.path = req.query = req.host = req.proto = {};
  req.major = req.minor = 1;
  req.contentLength = -1;
  req.fields = {};
  out->headLength = 0;
  out->body = BodyKind::kNone;
  out->bodyLength = 0;
  out->keepAlive = true;
  out->closeAfter = out->optionsStar = out->expectContinue = false;
  *used = 0;

  const char* p = begin;
  bool absolute = false;
  HeadStatus status = ParseRequestLine(&p, end, out, &absolute, why);
  *used = p - begin;
  if (status != HeadStatus::kComplete) return status;
  FieldSummary fields;
  status = ParseFields(&p, end, &fields, why);
  *used = p - begin;
  if (status != HeadStatus::kComplete) return status;
  return DecideFraming(fields, absolute, out, why);
}

// request-line = method SP request-target SP HTTP-version
// kComplete with *p past the line once it is read and valid (the target
// split as ParseTarget does, *absolute set for an absolute-form target);
// *p moves only then.
HeadStatus RequestParser::ParseRequestLine(const char** const at, const char* const end,
                                           ParsedHead* out, bool* absolute, Rejection* why) {
  Request& req = out->request;
  auto reject = [why](Rejection r) {
    *why = r;
    return HeadStatus::kRejected;
  };
  constexpr auto kIncomplete = HeadStatus::kIncomplete;
  const char* p = *at;
  const char* q = p;
  while (q < end && Is(*q, kToken)) ++q;
  if (q == end) return kIncomplete;
  if (q == p || *q != ' ') return reject(Rejection::kBadRequest);
  req.method = std::string_view(p, q - p);
  p = ++q;
  q = Skip(q, end, kTargetByte, 0x21);
  if (q == end) return kIncomplete;
  if (q == p || *q != ' ') return reject(Rejection::kBadRequest);
  req.target = std::string_view(p, q - p);
  p = q + 1;
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
  if (nl == nullptr) return kIncomplete;
  std::string_view version(p, nl - p);
  if (!version.empty() && version.back() == '\r') version.remove_suffix(1);
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[5] < '0' ||
      version[5] > '9' || version[6] != '.' || version[7] < '0' || version[7] > '9') {
    return reject(Rejection::kBadRequest);
  }
  *at = nl + 1;
  req.proto = version;
  req.major = version[5] - '0';
  req.minor = version[7] - '0';
  if (req.major != 1 && !IsPreface(req)) return reject(Rejection::kBadVersion);
  if (Rejection r = ParseTarget(out, absolute); r != Rejection::kNone) return reject(r);
  return HeadStatus::kComplete;
}

// Header fields, up to the empty line: each one kept in fields_ and the
// ones that matter for framing noted in *fields. *at moves past each line
// as it is read. (Read and noted in locals, which stores into fields_
// cannot alias.)
HeadStatus RequestParser::ParseFields(const char** const at, const char* const end,
                                      FieldSummary* fields, Rejection* why) {
  fields_.clear();
  lengthSeen_ = false;
  const char* p = *at;
  FieldSummary seen;
  auto stop = [&](HeadStatus status) {
    *at = p;
    *fields = seen;
    return status;
  };
  while (true) {
    Field field;
    const char* next = nullptr;
    LineKind kind = ReadFieldLine(p, end, &field, &next);
    if (kind == LineKind::kIncomplete) return stop(HeadStatus::kIncomplete);
    if (kind == LineKind::kBad) {
      *why = Rejection::kBadRequest;
      return stop(HeadStatus::kRejected);
    }
    p = next;
    if (kind == LineKind::kEmpty) return stop(HeadStatus::kComplete);
    fields_.push_back(field);
    std::string_view name = field.name;
    std::string_view value = field.value;

    switch (name.size()) {
      case 4:
        if (NameIs(name, "host")) {
          ++seen.hosts;
          seen.host = value;
        }
        break;
      case 6:
        // Only an expectation list without 100-continue is refused; other
        // members beside it are ignored (RFC 9110 section 10.1.1 lets a
        // server refuse them, but need not).
        if (NameIs(name, "expect") && !value.empty()) {
          bool holdsContinue = !ForEachElement(
              value, [](std::string_view e) { return !AsciiEqualFold(e, "100-continue"); });
          if (holdsContinue) {
            seen.expectContinue = true;
          } else {
            seen.expectOther = true;
          }
        }
        break;
      case 10:
        if (NameIs(name, "connection")) {
          ForEachElement(value, [&seen](std::string_view e) {
            if (AsciiEqualFold(e, "close")) seen.connectionClose = true;
            if (AsciiEqualFold(e, "keep-alive")) seen.connectionKeepAlive = true;
            return true;
          });
        }
        break;
      case 14:
        if (NameIs(name, "content-length") && !NoteLength(value)) {
          *why = Rejection::kBadRequest;
          return stop(HeadStatus::kRejected);
        }
        break;
      case 17:
        if (NameIs(name, "transfer-encoding")) {
          ++seen.transferEncodings;
          seen.transferEncoding = value;
        }
        break;
      default:
        break;
    }
  }
}

// Once the whole head is read: the host, how the body is framed, whether
// the connection persists, and the expectation.
HeadStatus RequestParser::DecideFraming(const FieldSummary& fields, bool absolute, ParsedHead* out,
                                        Rejection* why) {
  Request& req = out->request;
  auto reject = [why](Rejection r) {
    *why = r;
    return HeadStatus::kRejected;
  };
  req.fields = fields_;
  const bool hasLength = lengthSeen_;
  const int64_t length = length_;

  // The HTTP/2 connection preface is handed on; it matches no route.
  if (IsPreface(req)) {
    out->keepAlive = false;
    out->closeAfter = true;
    return HeadStatus::kComplete;
  }

  const bool http11 = req.minor >= 1;  // major is 1 here
  if (fields.hosts > 1) return reject(Rejection::kBadRequest);
  if (fields.hosts == 0 && http11 && req.method != "CONNECT") {
    return reject(Rejection::kMissingHost);
  }
  if (fields.hosts == 1 && !All(fields.host, kHostByte)) return reject(Rejection::kMalformedHost);
  if (!absolute && (fields.hosts == 1 || req.method != "CONNECT")) req.host = fields.host;

  bool chunked = false;
  if (fields.transferEncodings > 0) {
    if (http11) {
      if (fields.transferEncodings > 1 || !AsciiEqualFold(fields.transferEncoding, "chunked")) {
        return reject(Rejection::kBadTransferEncoding);
      }
      chunked = true;
    } else {
      out->closeAfter = true;  // ignored for framing, but not trusted either
    }
  }
  if (chunked) {
    out->body = BodyKind::kChunked;
    if (hasLength) {
      // Read as chunked; the length is dropped so that no one relies on it.
      out->closeAfter = true;
      fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                   [](const Field& f) { return NameIs(f.name, "content-length"); }),
                    fields_.end());
      req.fields = fields_;
    }
  } else if (hasLength) {
    req.contentLength = length;
    if (length > 0) {
      out->body = BodyKind::kLength;
      out->bodyLength = length;
    }
  }

  out->keepAlive =
      http11 ? !fields.connectionClose : fields.connectionKeepAlive && !fields.connectionClose;
  out->optionsStar = req.method == "OPTIONS" && req.target == "*";
  if (fields.expectOther) return reject(Rejection::kExpectationFailed);
  // A 100-continue expectation in an HTTP/1.0 request is ignored.
  out->expectContinue = fields.expectContinue && http11;
  return HeadStatus::kComplete;
}

// Splits req.target into path and query. Origin-form "/p?q", absolute-form
// "scheme://authority/p?q" (the authority becomes req.host), "*", and the
// authority-form of CONNECT. A fragment is dropped. The path must decode:
// every "%" followed by two hex digits.
Rejection RequestParser::ParseTarget(ParsedHead* out, bool* absolute) {
  Request& req = out->request;
  std::string_view t = req.target;
  if (t == "*") {
    req.rawPath = req.path = t;
    return Rejection::kNone;
  }
  if (t[0] != '/') {
    size_t s = 0;
    while (s < t.size() && Is(t[s], kSchemeByte)) ++s;
    bool alphaFirst = (t[0] | 0x20) >= 'a' && (t[0] | 0x20) <= 'z';
    if (alphaFirst && s < t.size() && t.substr(s, 3) == "://") {
      t.remove_prefix(s + 3);
      size_t a = t.find_first_of("/?#");
      std::string_view authority = t.substr(0, a);
      if (authority.empty() || !All(authority, kHostByte)) return Rejection::kBadRequest;
      req.host = authority;
      *absolute = true;
      t = a == std::string_view::npos ? std::string_view() : t.substr(a);
    } else if (req.method == "CONNECT") {
      if (!All(t, kHostByte)) return Rejection::kBadRequest;
      req.host = t;
      return Rejection::kNone;
    } else {
      return Rejection::kBadRequest;
    }
  }

  // A request target carries no fragment, so a "#" is an ordinary byte of
  // the path or query, as sent; nothing is cut off or normalised.
  size_t q = t.find('?');
  if (q != std::string_view::npos) {
    req.query = t.substr(q + 1);
    t = t.substr(0, q);
  }
  // An absolute-form target without a path keeps the empty path, which
  // selects no route.
  req.rawPath = t;

  // (An empty view may have no storage at all, which memchr must not see.)
  if (t.empty() || std::memchr(t.data(), '%', t.size()) == nullptr) {
    req.path = t;
    return Rejection::kNone;
  }
  // Decoded into path_, whose storage is kept from request to request.
  if (!DecodePercent(t, &path_)) return Rejection::kBadRequest;
  req.path = path_;
  return Rejection::kNone;
}

}  // namespace porch::http
