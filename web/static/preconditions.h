// Conditional requests for static files (RFC 9110 section 13.2.2).
//
// Files never carry an entity tag, so a list of tags never matches: If-Match
// passes only on "*", If-None-Match matches only on "*", and an If-Range
// holding a tag always drops the range. Dates are compared with the
// modification time truncated to whole seconds. Pure; thread-safe.
#pragma once

#include <ctime>
#include <string_view>

#include "lib/http/request.h"

namespace porch::web {

enum class Precondition {
  kProceed,             // serve the file (and the range, see honourRange)
  kNotModified,         // 304
  kPreconditionFailed,  // 412
};

struct PreconditionResult {
  Precondition outcome = Precondition::kProceed;
  // Whether a "Range" header may be honoured (If-Range passed or absent).
  // Meaningful only for kProceed.
  bool honourRange = true;
};

// Evaluates, in order, If-Match, If-Unmodified-Since (only without
// If-Match), If-None-Match, If-Modified-Since (only without If-None-Match,
// for GET and HEAD) and If-Range (only with a non-empty Range, for GET and
// HEAD) of `request` for a file modified at `modTime`. A modification time of
// exactly the Unix epoch counts as unknown for If-Modified-Since and
// If-Unmodified-Since. Invalid dates make their condition ignored (for
// If-Range: the range dropped).
PreconditionResult EvaluatePreconditions(const http::Request& request, timespec modTime);

// True when `t` is exactly the Unix epoch, which stands for an unknown time.
inline bool IsUnknownTime(timespec t) { return t.tv_sec == 0 && t.tv_nsec == 0; }

}  // namespace porch::web
