// Fuzz target for the request head parser and the chunked body walker.
//
// The input is read as a head with a small size limit, whole and again in
// pieces of random size; both readings must agree. It is also walked as a
// chunked body, whole and in pieces. Any disagreement or broken invariant
// aborts.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>

#include "lib/http/chunked.h"
#include "lib/http/parser.h"

namespace {

using porch::http::ChunkedDecoder;
using porch::http::HeadStatus;
using porch::http::ParsedHead;
using porch::http::Rejection;
using porch::http::RequestParser;

// With the parser's allowance of 4096 bytes a head may take 4608 bytes, so inputs of moderate size
// can reach the kHeaderTooLarge answer.
constexpr size_t kLimit = 512;

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG; the fuzzer
// reports the abort as a crash.
void Require(bool ok) {
  if (!ok) std::abort();
}

// An empty view passes wherever it points, since it may have a null data pointer and refers to no
// bytes.
bool Within(std::string_view inner, std::string_view outer) {
  return inner.empty() || (inner.data() >= outer.data() &&
                           inner.data() + inner.size() <= outer.data() + outer.size());
}

// Tells whether *out may be read: after kComplete, and after the one rejection that still fills
// it.
bool Filled(HeadStatus status, Rejection why) {
  return status == HeadStatus::kComplete ||
         (status == HeadStatus::kRejected && why == Rejection::kExpectationFailed);
}

// Checks what must hold for a filled head whatever the input was: views stay inside the head,
// values hold no line ends or NUL, and the body kind agrees with the lengths.
void CheckHead(std::string_view in, const ParsedHead& h) {
  Require(h.headLength > 0 && h.headLength <= in.size());
  Require(h.headLength <= kLimit + 4096);
  std::string_view head = in.substr(0, h.headLength);
  const porch::http::Request& r = h.request;
  Require(Within(r.method, head) && Within(r.target, head));
  Require(Within(r.rawPath, r.target) || r.rawPath == "/");
  Require(Within(r.query, r.target) && Within(r.host, head));
  // Decoding turns three bytes such as "%41" into one and copies the rest, so the path cannot
  // grow.
  Require(r.path.size() <= r.rawPath.size());
  for (const porch::http::Field& f : r.fields) {
    Require(Within(f.name, head) && Within(f.value, head) && !f.name.empty());
    for (char c : f.value) Require(c != '\r' && c != '\n' && c != '\0');
  }
  Require(h.body != porch::http::BodyKind::kLength || h.bodyLength > 0);
  // A chunked body takes precedence over a Content-Length sent with it, so no length may be
  // reported.
  Require(h.body != porch::http::BodyKind::kChunked || r.contentLength == -1);
}

void FuzzHead(std::string_view in, std::minstd_rand& rng) {
  RequestParser whole;
  ParsedHead wholeHead;
  Rejection wholeWhy = Rejection::kNone;
  HeadStatus wholeStatus = whole.Parse(in, kLimit, &wholeHead, &wholeWhy);
  if (Filled(wholeStatus, wholeWhy)) CheckHead(in, wholeHead);
  if (wholeStatus == HeadStatus::kIncomplete) Require(in.size() <= kLimit + 4096);
  if (wholeStatus == HeadStatus::kComplete || wholeStatus == HeadStatus::kIncomplete) {
    Require(wholeWhy == Rejection::kNone);
  }

  RequestParser parser;
  ParsedHead head;
  Rejection why = Rejection::kNone;
  HeadStatus status = HeadStatus::kIncomplete;
  size_t n = 0;
  do {
    // Grows the prefix by 1 to 64 bytes and caps it at the input's size. The view always starts at
    // byte 0, because Parse expects the whole head so far and not just the new bytes. The do-while
    // gives an empty input one call too.
    n = std::min(in.size(), n + 1 + rng() % 64);
    status = parser.Parse(in.substr(0, n), kLimit, &head, &why);
  } while (status == HeadStatus::kIncomplete && n < in.size());

  Require(Filled(status, why) == Filled(wholeStatus, wholeWhy));
  if (Filled(status, why)) {
    Require(status == wholeStatus && why == wholeWhy);
    Require(head.headLength == wholeHead.headLength);
    Require(head.request.method == wholeHead.request.method);
    Require(head.request.path == wholeHead.request.path);
    Require(head.request.query == wholeHead.request.query);
    Require(head.request.host == wholeHead.request.host);
    Require(head.request.fields.size() == wholeHead.request.fields.size());
    Require(head.body == wholeHead.body && head.bodyLength == wholeHead.bodyLength);
    Require(head.keepAlive == wholeHead.keepAlive && head.closeAfter == wholeHead.closeAfter);
  } else if (status != wholeStatus || why != wholeWhy) {
    // Read whole, a bad byte is refused even in a line whose end has not
    // arrived; read in pieces, a line is checked once it is complete. Any
    // other difference is a fault.
    Require(wholeStatus == HeadStatus::kRejected && wholeWhy == Rejection::kBadRequest);
    Require(status == HeadStatus::kIncomplete || why == Rejection::kHeaderTooLarge);
  }

  // The parser is reusable after any result.
  if (wholeStatus != HeadStatus::kIncomplete) {
    // Reads the same input again without Reset, so state left from the first reading would show. A
    // kIncomplete result is excluded because the next call would continue that head.
    ParsedHead again;
    Rejection againWhy;
    Require(whole.Parse(in, kLimit, &again, &againWhy) == wholeStatus && againWhy == wholeWhy);
  }
}

void FuzzChunked(std::string_view in, std::minstd_rand& rng) {
  ChunkedDecoder whole;
  size_t wholeUsed = 0;
  int64_t wholeData = 0;
  ChunkedDecoder::Status wholeStatus = whole.Feed(in, &wholeUsed, &wholeData);
  Require(wholeUsed <= in.size() && wholeData >= 0 && static_cast<size_t>(wholeData) <= wholeUsed);
  // Bytes may be left over when the body has ended or is malformed, but not while the decoder asks
  // for more.
  if (wholeStatus == ChunkedDecoder::Status::kNeedMore) Require(wholeUsed == in.size());

  ChunkedDecoder pieces;
  size_t used = 0;
  int64_t data = 0;
  ChunkedDecoder::Status status = ChunkedDecoder::Status::kNeedMore;
  while (status == ChunkedDecoder::Status::kNeedMore && used < in.size()) {
    // Takes 1 to 32 bytes, never 0, so the loop advances. n restarts at 0 for each call while data
    // is carried through them all; the final comparison therefore relies on Feed adding to data.
    size_t take = std::min(in.size() - used, 1 + static_cast<size_t>(rng() % 32));
    size_t n = 0;
    status = pieces.Feed(in.substr(used, take), &n, &data);
    Require(n <= take);
    if (status == ChunkedDecoder::Status::kNeedMore) Require(n == take);
    used += n;
  }
  // With no input the loop never calls Feed, so there is no status of its own to compare.
  if (in.empty()) status = wholeStatus;
  Require(status == wholeStatus && used == wholeUsed && data == wholeData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The seed depends on the input alone, so a failing input is cut at the same places when it is
  // run again. For the two bytes "AB" it goes 2, 127, 4003, and the generator gets 4004.
  uint32_t seed = static_cast<uint32_t>(size);
  for (size_t i = 0; i < size && i < 16; ++i) seed = seed * 31 + data[i];
  std::minstd_rand rng(seed + 1);
  FuzzHead(in, rng);
  FuzzChunked(in, rng);
  return 0;
}
