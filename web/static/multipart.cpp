/*
 * Frames several ranges of one file as a multipart body and computes that body's length without
 * building it. MultipartParts::Next produces the texts one step at a time through AppendPartHead
 * and AppendClosingDelimiter, while MultipartLength adds up the sizes of those same texts. The two
 * sides must change together: a byte added to a part head but not to the sum makes the computed
 * length wrong.
 */
#include "web/static/multipart.h"

#include <sys/random.h>

#include <cerrno>
#include <optional>

#include "lib/base/decimal.h"
#include "lib/base/errno_text.h"
#include "lib/base/hex.h"

namespace porch::web {

namespace {

constexpr std::string_view kRangeField = "Content-Range: bytes ";
constexpr std::string_view kTypeField = "Content-Type: ";

// Counts digits by dividing by ten: 0 gives 1, 1234 gives 4. A negative value skips the loop and
// gives 1, so v must not be negative.
int64_t DecimalLength(int64_t v) {
  int64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// A sum of lengths that remembers passing the largest int64.
class CheckedSum {
 public:
  template <typename T>
  void Add(T v) {
    // The flag is tested first, so nothing is added after an overflow. The builtin checks the
    // exact sum, so a size_t above the int64 range also counts as overflow instead of turning
    // negative.
    overflow_ = overflow_ || __builtin_add_overflow(value_, v, &value_);
  }
  void Add(const CheckedSum& other) {
    if (other.overflow_) {
      overflow_ = true;
    } else {
      Add(other.value_);
    }
  }
  void AddTimes(size_t n, int64_t v) {
    int64_t product;
    if (__builtin_mul_overflow(n, v, &product)) {
      overflow_ = true;
    } else {
      Add(product);
    }
  }
  std::optional<int64_t> Value() const {
    if (overflow_) return std::nullopt;
    return value_;
  }

 private:
  int64_t value_ = 0;
  bool overflow_ = false;
};

}  // namespace

Error NewBoundary(char* out) {
  unsigned char random[kBoundaryLength / 2];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from the bytes already filled.
  while (got < sizeof random) {
    ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Plain("multipart boundary: " + ErrnoText(errno));
    }
    got += static_cast<size_t>(n);
  }
  // Two digits per byte, high half first: 0x3f becomes "3f". No terminating NUL is written.
  for (size_t i = 0; i < sizeof random; ++i) {
    out[2 * i] = kLowerHexDigits[random[i] >> 4];
    out[2 * i + 1] = kLowerHexDigits[random[i] & 15];
  }
  return Error();
}

void AppendContentRange(std::string& out, const ByteRange& r, int64_t size) {
  out.append("bytes ");
  AppendDecimal(out, r.start);
  out.push_back('-');
  AppendDecimal(out, r.last());
  out.push_back('/');
  AppendDecimal(out, size);
}

void AppendPartHead(std::string& out, bool first, std::string_view boundary, const ByteRange& r,
                    int64_t size, std::string_view contentType) {
  if (!first) out.append("\r\n");
  out.append("--");
  out.append(boundary);
  out.append("\r\n");
  out.append(kRangeField);
  AppendDecimal(out, r.start);
  out.push_back('-');
  AppendDecimal(out, r.last());
  out.push_back('/');
  AppendDecimal(out, size);
  out.append("\r\n");
  out.append(kTypeField);
  out.append(contentType);
  out.append("\r\n\r\n");
}

void AppendClosingDelimiter(std::string& out, std::string_view boundary) {
  out.append("\r\n--");
  out.append(boundary);
  out.append("--\r\n");
}

// Example: ranges {0,2} and {4,2} of 10 bytes, a 60-byte boundary and a 23-byte type. Fixed text
// is 47 + 60 + 23 = 130 per part, plus 4 digits and 2 range bytes, so 272 for both; 2 for the
// later CRLF and 68 for the closing delimiter make 342.
std::optional<int64_t> MultipartLength(std::span<const ByteRange> ranges, int64_t size,
                                       size_t boundaryLength, size_t contentTypeLength) {
  // Every sum is checked: a sparse file can be close to 2^63 bytes, and its
  // ranges plus the texts between them may then pass the largest int64.
  CheckedSum fixed;
  // Per part, apart from the numbers: "--" boundary CRLF, the range field and
  // "-", "/", CRLF, the type field, the type, CRLF CRLF.
  fixed.Add(2 + 2 + kRangeField.size() + 2 + 2 + kTypeField.size() + 4);
  fixed.Add(boundaryLength);
  fixed.Add(contentTypeLength);
  const int64_t sizeDigits = DecimalLength(size);
  CheckedSum total;
  for (const ByteRange& r : ranges) {
    total.Add(fixed);
    total.Add(DecimalLength(r.start) + DecimalLength(r.last()) + sizeDigits);
    total.Add(r.length);
  }
  // CRLF before every later delimiter, then the closing delimiter.
  total.AddTimes(ranges.size() - 1, 2);
  total.Add(2 + 2 + 2 + 2);
  total.Add(boundaryLength);
  return total.Value();
}

// next_ counts the steps: below the range count it yields a part, at the count the closing
// delimiter with a zero length, after that false with the outputs untouched. Text is appended, so
// the caller clears it.
bool MultipartParts::Next(std::string& text, int64_t* offset, int64_t* length) {
  if (next_ < ranges_.size()) {
    const ByteRange& r = ranges_[next_];
    AppendPartHead(text, next_ == 0, boundary_, r, size_, contentType_);
    *offset = r.start;
    *length = r.length;
    ++next_;
    return true;
  }
  if (next_ == ranges_.size()) {
    AppendClosingDelimiter(text, boundary_);
    *offset = 0;
    *length = 0;
    ++next_;
    return true;
  }
  return false;
}

}  // namespace porch::web
