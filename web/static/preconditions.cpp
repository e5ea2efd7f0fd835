#include "web/static/preconditions.h"

#include <optional>

#include "lib/base/ascii.h"
#include "lib/http/httpdate_parse.h"

namespace porch::web {

namespace {

enum class Cond { kNone, kTrue, kFalse };

// Length of the entity-tag (W/ optional, then a quoted opaque tag) at the
// start of s, or 0 when s does not start with one.
size_t EntityTagLength(std::string_view s) {
  size_t i = s.starts_with("W/") ? 2 : 0;
  if (i >= s.size() || s[i] != '"') return 0;
  for (++i; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return 0;
  }
  return 0;
}

// Walks the members of an If-Match / If-None-Match list. Returns kTrue when a
// member is "*", kFalse when the list holds only entity tags (which never
// match a file without one) or stops at a member that is neither.
Cond HasStarMember(std::string_view value) {
  std::string_view s = value;
  while (true) {
    s = TrimOws(s);
    if (s.empty()) return Cond::kFalse;
    if (s[0] == ',') {
      s.remove_prefix(1);
      continue;
    }
    if (s[0] == '*') {
      std::string_view after = TrimOws(s.substr(1));
      if (after.empty() || after[0] == ',') return Cond::kTrue;
      return Cond::kFalse;
    }
    size_t n = EntityTagLength(s);
    if (n == 0) return Cond::kFalse;
    s.remove_prefix(n);
    s = TrimOws(s);
    if (!s.empty() && s[0] != ',') return Cond::kFalse;
  }
}

bool IsGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

PreconditionResult EvaluatePreconditions(const http::Request& request, timespec modTime) {
  PreconditionResult result;
  const time_t modSecond = modTime.tv_sec;  // tv_nsec is never negative
  const bool unknown = IsUnknownTime(modTime);

  // If-Match, or If-Unmodified-Since without it.
  Cond match = Cond::kNone;
  std::string_view ifMatch = request.Get("If-Match");
  if (!ifMatch.empty()) {
    match = HasStarMember(ifMatch);
  } else {
    std::string_view ius = request.Get("If-Unmodified-Since");
    if (!ius.empty() && !unknown) {
      if (std::optional<time_t> t = http::ParseHttpDate(ius)) {
        match = modSecond <= *t ? Cond::kTrue : Cond::kFalse;
      }
    }
  }
  if (match == Cond::kFalse) {
    result.outcome = Precondition::kPreconditionFailed;
    return result;
  }

  // If-None-Match, or If-Modified-Since without it.
  std::string_view ifNoneMatch = request.Get("If-None-Match");
  if (!ifNoneMatch.empty()) {
    if (HasStarMember(ifNoneMatch) == Cond::kTrue) {
      result.outcome = IsGetOrHead(request.method) ? Precondition::kNotModified
                                                   : Precondition::kPreconditionFailed;
      return result;
    }
  } else if (IsGetOrHead(request.method)) {
    std::string_view ims = request.Get("If-Modified-Since");
    if (!ims.empty() && !unknown) {
      std::optional<time_t> t = http::ParseHttpDate(ims);
      if (t && modSecond <= *t) {
        result.outcome = Precondition::kNotModified;
        return result;
      }
    }
  }

  // If-Range decides whether a Range is honoured.
  if (IsGetOrHead(request.method) && !request.Get("Range").empty()) {
    std::string_view ifRange = request.Get("If-Range");
    if (!ifRange.empty()) {
      if (EntityTagLength(ifRange) != 0) {
        result.honourRange = false;
      } else {
        std::optional<time_t> t = http::ParseHttpDate(ifRange);
        result.honourRange = t && *t == modSecond;
      }
    }
  }
  return result;
}

}  // namespace porch::web
