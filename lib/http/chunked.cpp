/*
 * Walks a chunked HTTP body one state at a time, counting the data bytes without copying them.
 * Sizes, extensions, data, trailers and line ends each have their own state, and all progress
 * lives in members, so input may be split between calls at any byte. A size of zero leads to the
 * trailers and the final empty line, after which decoding stops and later bytes are left
 * unconsumed. Errors stay in force until Reset.
 */
#include "lib/http/chunked.h"

#include <algorithm>
#include <limits>

#include "lib/http/byte_classes.h"

namespace porch::http {

// Needed before another body is decoded, since Feed itself never leaves the done or error state.
void ChunkedDecoder::Reset() {
  state_ = State::kSize;
  remaining_ = 0;
  announced_ = 0;
  lineBytes_ = 0;
  trailerBytes_ = 0;
}

ChunkedDecoder::Status ChunkedDecoder::Feed(std::string_view in, size_t* consumed,
                                            int64_t* dataBytes) {
  size_t i = 0;
  const size_t n = in.size();
  // Reports the offset of the offending byte, which is not itself consumed.
  auto fail = [&]() {
    state_ = State::kError;
    *consumed = i;
    return Status::kError;
  };
  while (i < n) {
    char c = in[i];
    switch (state_) {
      case State::kSize:
        if (Is(c, kHexDigit)) {
          // At most 16 digits, and the value must stay within int64_t.
          if (++lineBytes_ > 16 || remaining_ > (std::numeric_limits<int64_t>::max() >> 4)) {
            return fail();
          }
          // The check above keeps this within int64_t: 7FFFFFFFFFFFFFFF passes, while
          // 8000000000000000 fails at its sixteenth digit.
          remaining_ = remaining_ * 16 + HexValue(c);
          ++i;
          break;
        }
        // No digit has been read, so an empty size line or one starting with ";" is refused.
        if (lineBytes_ == 0) return fail();
        // The running sum of chunk sizes stops at the maximum, because signed overflow would be
        // undefined.
        announced_ = remaining_ > std::numeric_limits<int64_t>::max() - announced_
                         ? std::numeric_limits<int64_t>::max()
                         : announced_ + remaining_;
        lineBytes_ = 1;  // from here on: bytes of the extensions
        if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (c == ';') {
          state_ = State::kExtension;
        } else if (IsOws(c)) {
          state_ = State::kSizeSpace;
        } else {
          return fail();
        }
        ++i;
        break;
      case State::kSizeSpace:
        // Only more whitespace or ";" may follow: "5 ;x" is accepted, "5 " before a CR is not.
        if (c == ';') {
          state_ = State::kExtension;
        } else if (!IsOws(c)) {
          return fail();
        }
        if (++lineBytes_ > kMaxExtensionBytes) return fail();
        ++i;
        break;
      case State::kExtension:
        if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (!Is(c, kValueByte) || ++lineBytes_ > kMaxExtensionBytes) {
          return fail();
        }
        ++i;
        break;
      case State::kSizeLf:
        if (c != '\n') return fail();
        lineBytes_ = 0;
        // lineBytes_ was cleared for its next use, counting size digits or trailer name bytes.
        state_ = remaining_ == 0 ? State::kTrailerStart : State::kData;
        ++i;
        break;
      case State::kData: {
        // With 5 bytes due and 3 at hand, takes 3 and stays in this state with 2 left for the next
        // call.
        int64_t take = std::min<int64_t>(remaining_, static_cast<int64_t>(n - i));
        remaining_ -= take;
        *dataBytes += take;
        i += static_cast<size_t>(take);
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c != '\r') return fail();
        state_ = State::kDataLf;
        ++i;
        break;
      case State::kDataLf:
        if (c != '\n') return fail();
        state_ = State::kSize;
        ++i;
        break;
      case State::kTrailerStart:
        if (c == '\r') {
          state_ = State::kFinalLf;
          ++i;
          break;
        }
        // The byte is not consumed yet; it is the first of a field name and falls through to be
        // counted and checked as one.
        state_ = State::kTrailerName;
        [[fallthrough]];
      case State::kTrailerName:
        // Not cleared between lines, so the limit covers all trailer fields together.
        if (++trailerBytes_ > kMaxTrailerBytes) return fail();
        // A colon with no name before it fails the token test below.
        if (c == ':' && lineBytes_ > 0) {
          state_ = State::kTrailerValue;
        } else if (!Is(c, kToken)) {
          return fail();
        }
        ++lineBytes_;
        ++i;
        break;
      case State::kTrailerValue:
        if (++trailerBytes_ > kMaxTrailerBytes) return fail();
        if (c == '\r') {
          state_ = State::kTrailerLf;
        } else if (!Is(c, kValueByte)) {
          return fail();
        }
        ++i;
        break;
      case State::kTrailerLf:
        if (c != '\n') return fail();
        lineBytes_ = 0;
        state_ = State::kTrailerStart;
        ++i;
        break;
      case State::kFinalLf:
        if (c != '\n') return fail();
        state_ = State::kDone;
        ++i;
        *consumed = i;
        return Status::kDone;
      case State::kDone:
        *consumed = i;
        return Status::kDone;
      default:  // State::kError
        return fail();
    }
  }
  *consumed = i;
  // Reached when the input runs out, or at once for empty input, where the state alone gives the
  // answer.
  if (state_ == State::kDone) return Status::kDone;
  if (state_ == State::kError) return Status::kError;
  return Status::kNeedMore;
}

}  // namespace porch::http
