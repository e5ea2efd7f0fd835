/*
 * Splits query strings and decodes or compares their parameters. One splitter feeds every lookup
 * with encoded pieces, and the callbacks check the escapes and return false to stop early. The
 * full parser decodes each piece into strings, while the single-name lookups compare in place, so
 * both paths must accept the same pieces.
 */
#include "web/dispatch/query.h"

#include "lib/base/hex.h"

namespace porch::web {
namespace {

// Calls f(name, value) for each piece that survives the rules, with name and
// value still encoded (and each known to decode).
template <class F>
void ForEachPiece(std::string_view query, F&& f) {
  // For "a=1&&b;c&d" the callback sees (a, 1) and (d, empty); the empty piece and "b;c" are
  // skipped.
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (!f(name, value)) return;
  }
}

// True when every "%" of s is followed by two hex digits.
bool ValidEscapes(std::string_view s) {
  // Stepping by 3 passes the whole escape, so in "%2541" only "%25" is checked and "41" is plain
  // text.
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0)
      return false;
  }
  return true;
}

// True when the decoded form of `encoded` equals `want`. REQUIRES: encoded
// has valid escapes.
bool DecodedEquals(std::string_view encoded, std::string_view want) {
  size_t j = 0;
  // i walks the encoded bytes and j the decoded ones: "a%20b" takes five of the first and three of
  // the second.
  for (size_t i = 0; i < encoded.size(); ++i, ++j) {
    char c = encoded[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      c = static_cast<char>(HexDigitValue(encoded[i + 1]) * 16 + HexDigitValue(encoded[i + 2]));
      i += 2;
    }
    if (j >= want.size() || want[j] != c) return false;
  }
  // Rejects an encoded name that is only a prefix of want.
  return j == want.size();
}

}  // namespace

bool QueryUnescape(std::string_view in, std::string* out) {
  out->reserve(out->size() + in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexDigitValue(in[i + 1]), lo = HexDigitValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    out->push_back(c);
  }
  return true;
}

void ParseQuery(std::string_view query, QueryParams* out) {
  out->clear();
  std::string name, value;
  ForEachPiece(query, [&](std::string_view n, std::string_view v) {
    // QueryUnescape appends, so the reused buffers must be emptied for each piece.
    name.clear();
    value.clear();
    // Returning true drops this piece but keeps the scan going.
    if (!QueryUnescape(n, &name) || !QueryUnescape(v, &value)) return true;
    // A repeated name joins its first entry: "a=1&b=2&a=3" gives a: 1, 3, then b: 2.
    for (auto& entry : *out) {
      if (entry.first == name) {
        entry.second.push_back(value);
        return true;
      }
    }
    out->emplace_back(name, std::vector<std::string>{value});
    return true;
  });
}

bool HasQueryParameter(std::string_view query, std::string_view name) {
  bool found = false;
  ForEachPiece(query, [&](std::string_view n, std::string_view v) {
    // The name's escapes are checked first because DecodedEquals reads two bytes past each "%"
    // unchecked.
    if (ValidEscapes(n) && DecodedEquals(n, name) && ValidEscapes(v)) found = true;
    return !found;
  });
  return found;
}

bool FirstQueryValue(std::string_view query, std::string_view name, std::string* value) {
  bool found = false;
  ForEachPiece(query, [&](std::string_view n, std::string_view v) {
    if (ValidEscapes(n) && DecodedEquals(n, name) && ValidEscapes(v)) {
      value->clear();
      // Cannot fail, since v's escapes were just checked. With "a=%zz&a=2" the first piece is
      // passed over and the value is "2".
      QueryUnescape(v, value);
      found = true;
    }
    return !found;
  });
  return found;
}

}  // namespace porch::web
