#include "lib/mime/media_type.h"

#include <cstddef>

#include "lib/base/ascii.h"

namespace porch::mime {
namespace {

// Consumes a token starting at *pos. Returns it, or "" when there is none.
std::string_view ConsumeToken(std::string_view s, size_t* pos) {
  size_t start = *pos;
  while (*pos < s.size() && IsTokenChar(s[*pos])) ++*pos;
  return s.substr(start, *pos - start);
}

// Consumes a quoted string starting at the '"' at *pos. Returns false when it
// is not terminated or holds a byte the grammar does not allow.
bool ConsumeQuotedString(std::string_view s, size_t* pos) {
  size_t i = *pos + 1;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      // quoted-pair: HTAB / SP / VCHAR / obs-text
      if (i + 1 >= s.size()) return false;
      unsigned char e = static_cast<unsigned char>(s[i + 1]);
      if (!(e == '\t' || (e >= 0x20 && e != 0x7F))) return false;
      i += 2;
      continue;
    }
    // qdtext: HTAB / SP / 21 / 23-5B / 5D-7E / obs-text
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
    ++i;
  }
  return false;
}

}  // namespace

bool ParseMediaType(std::string_view text, MediaTypeShape* shape) {
  size_t pos = 0;
  std::string_view type = ConsumeToken(text, &pos);
  if (type.empty() || pos >= text.size() || text[pos] != '/') return false;
  ++pos;
  if (ConsumeToken(text, &pos).empty()) return false;

  MediaTypeShape found;
  found.isText = AsciiEqualFold(type, "text");
  // parameters = *( OWS ";" OWS [ parameter ] )
  while (pos < text.size()) {
    while (pos < text.size() && IsOws(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != ';') return false;
    ++pos;
    while (pos < text.size() && IsOws(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] == ';') continue;  // an empty parameter
    std::string_view name = ConsumeToken(text, &pos);
    if (name.empty() || pos >= text.size() || text[pos] != '=') return false;
    ++pos;
    if (pos < text.size() && text[pos] == '"') {
      if (!ConsumeQuotedString(text, &pos)) return false;
    } else if (ConsumeToken(text, &pos).empty()) {
      return false;
    }
    if (AsciiEqualFold(name, "charset")) found.hasCharset = true;
  }
  *shape = found;
  return true;
}

std::string TableValueFor(std::string_view text) {
  MediaTypeShape shape;
  if (!ParseMediaType(text, &shape)) return std::string();
  std::string value(text);
  if (shape.isText && !shape.hasCharset) value += "; charset=utf-8";
  return value;
}

}  // namespace porch::mime
