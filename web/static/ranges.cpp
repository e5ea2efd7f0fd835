#include "web/static/ranges.h"

#include <limits>

namespace porch::web {

namespace {

bool IsRangeSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsRangeSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsRangeSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool ParseDecimal(std::string_view text, bool allowMinus, int64_t* out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allowMinus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Accumulate negatively so that the most negative value fits as well.
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v < -(kMax / 10) || (v == -(kMax / 10) && d > 8)) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == std::numeric_limits<int64_t>::min()) return false;
    v = -v;
  }
  *out = v;
  return true;
}

RangeOutcome ParseByteRanges(std::string_view header, int64_t size,
                             std::vector<ByteRange>& ranges) {
  ranges.clear();
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeOutcome::kInvalid;
  std::string_view rest = header.substr(kPrefix.size());

  bool beyond = false;   // some element lay beyond the content
  bool tooMuch = false;  // the lengths add up to more than the size
  bool any = false;      // some range remained
  int64_t total = 0;     // sum of the lengths, while it is at most size
  while (true) {
    size_t comma = rest.find(',');
    std::string_view element = Trim(rest.substr(0, comma));
    if (!element.empty()) {
      size_t dash = element.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::kInvalid;
      std::string_view first = Trim(element.substr(0, dash));
      std::string_view last = Trim(element.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // Suffix range: the last N bytes.
        int64_t n;
        if (last.empty() || last[0] == '-' || !ParseDecimal(last, false, &n)) {
          return RangeOutcome::kInvalid;
        }
        if (n > size) n = size;
        r.start = size - n;
        r.length = n;
      } else {
        int64_t start;
        if (!ParseDecimal(first, false, &start)) return RangeOutcome::kInvalid;
        if (start >= size) {
          r.length = 0;
        } else {
          int64_t end = size - 1;
          if (!last.empty()) {
            if (!ParseDecimal(last, true, &end) || end < start) return RangeOutcome::kInvalid;
            if (end >= size) end = size - 1;
          }
          r.start = start;
          r.length = end - start + 1;
        }
      }
      if (r.length == 0) {
        beyond = true;
      } else {
        any = true;
        // Once the sum exceeds the size the request is served whole, so
        // nothing more needs keeping; the rest is still checked for syntax.
        if (!tooMuch) {
          if (r.length > size - total) {
            tooMuch = true;
            ranges.clear();
          } else {
            total += r.length;
            ranges.push_back(r);
          }
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any) {
    if (beyond && size > 0) return RangeOutcome::kNoOverlap;
    return RangeOutcome::kWhole;
  }
  if (tooMuch) return RangeOutcome::kWhole;
  return RangeOutcome::kPartial;
}

}  // namespace porch::web
