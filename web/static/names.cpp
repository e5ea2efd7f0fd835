/*
 * Turns request path text into names relative to an asset directory, and prepares directory and
 * redirect texts. A captured path must be decoded first, then cleaned, then checked: decoding can
 * produce new slashes and dots, and IsValidFileName relies on the form CleanPath leaves.
 */
#include "web/static/names.h"

#include "lib/base/hex.h"
#include "lib/base/quote.h"

namespace porch::web {

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The input must not view the output buffer, which is cleared first. On failure the buffer keeps
// the part decoded before the bad escape.
Error UnescapePathParam(std::string_view in, std::string& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    size_t pct = in.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, pct - i));
    // A digit missing at the end counts as invalid, so "%4" fails just as "%zz" does.
    int hi = pct + 1 < in.size() ? HexDigitValue(in[pct + 1]) : -1;
    int lo = pct + 2 < in.size() ? HexDigitValue(in[pct + 2]) : -1;
    if (hi < 0 || lo < 0) {
      std::string text = "failed to unescape path variable: invalid URL escape ";
      AppendQuoted(text, in.substr(pct, 3));
      return Error::Plain(std::move(text));
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i = pct + 3;
  }
  return Error();
}

// Example: "a/b/../c" builds "a/b", the ".." cuts it to "a", and the result is "a/c".
void CleanPath(std::string_view in, std::string& out) {
  out.clear();
  const size_t n = in.size();
  const bool rooted = n > 0 && in[0] == '/';
  size_t r = 0;
  // out[0, floor) cannot be removed by "..": the root or leading ".." elements.
  size_t floor = 0;
  if (rooted) {
    out.push_back('/');
    r = floor = 1;
  }
  while (r < n) {
    if (in[r] == '/') {
      ++r;
    } else if (in[r] == '.' && (r + 1 == n || in[r + 1] == '/')) {
      ++r;
    } else if (in[r] == '.' && in[r + 1] == '.' && (r + 2 == n || in[r + 2] == '/')) {
      // The branch above has already taken a final dot, so reading in[r + 1] stayed within the
      // input.
      r += 2;
      if (out.size() > floor) {
        // Scans back to the slash before the last element and drops that slash too, but stops at
        // floor, so "/a/.." keeps its root.
        size_t w = out.size() - 1;
        while (w > floor && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        // Raising floor protects this "..", so "../../x" keeps both.
        floor = out.size();
      }
    } else {
      if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
      size_t end = in.find('/', r);
      if (end == std::string_view::npos) end = n;
      out.append(in.substr(r, end - r));
      r = end;
    }
  }
  if (out.empty()) out.push_back('.');
}

bool IsValidFileName(std::string_view name) {
  if (name.empty() || name[0] == '/') return false;
  // Matches whole elements, so a file called "..a" is still accepted.
  if (name == ".." || name.starts_with("../")) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return IsValidUtf8(name);
}

std::string ResolveAssetDir(std::string_view root, std::string_view dir) {
  std::string cleaned;
  CleanPath(dir, cleaned);
  // CleanPath yields at least ".", so the first character exists.
  if (cleaned[0] == '/' || root.empty()) return cleaned;
  std::string joined(root);
  joined.push_back('/');
  joined.append(cleaned);
  std::string out;
  CleanPath(joined, out);
  return out;
}

void AppendSafeLocation(std::string& out, std::string_view target) {
  if (target.size() >= 2 && IsSlash(target[0]) && IsSlash(target[1])) {
    size_t i = 0;
    while (i < target.size() && IsSlash(target[i])) ++i;
    out.push_back('/');
    target.remove_prefix(i);
  }
  // A control byte after a leading slash is escaped: "/", LF, "/x" becomes "/%0A/x".
  for (char ch : target) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kUpperHexDigits[c >> 4]);
      out.push_back(kUpperHexDigits[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

}  // namespace porch::web
