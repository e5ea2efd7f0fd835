/*
 * Fills and searches a table from file-name extension to media type. Set passes the media type
 * through TableValueFor and writes the result to both maps; Find reads the as-written map first,
 * then the lower-case one. The two share longestLowerKey_, which Set raises and Find uses to turn
 * away extensions too long to match.
 */
#include "lib/mime/type_table.h"

#include "lib/base/ascii.h"
#include "lib/mime/media_type.h"

namespace porch::mime {
namespace {

struct BuiltinEntry {
  std::string_view ext;
  std::string_view type;
};

// The entries every process starts with; the system's type files add to them.
constexpr BuiltinEntry kBuiltins[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

}  // namespace

void TypeTable::InstallBuiltins() {
  for (const BuiltinEntry& e : kBuiltins) Set(e.ext, e.type);
}

bool TypeTable::Set(std::string_view ext, std::string_view mediaType) {
  std::string value = TableValueFor(mediaType);
  // Refusing an empty value also keeps stored values non-empty, which Find relies on: it takes an
  // empty view as a miss.
  if (value.empty()) return false;
  std::string lower(ext);
  for (char& c : lower) c = AsciiLower(c);
  exact_.insert_or_assign(std::string(ext), value);
  // Read the size before the move below, which leaves lower unspecified.
  if (lower.size() > longestLowerKey_) longestLowerKey_ = lower.size();
  lower_.insert_or_assign(std::move(lower), std::move(value));
  return true;
}

bool TypeTable::HasExactly(std::string_view ext) const { return exact_.find(ext) != exact_.end(); }

std::string_view TypeTable::Lookup(const Map& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? std::string_view() : std::string_view(it->second);
}

std::string_view TypeTable::Find(std::string_view ext) const {
  if (std::string_view t = Lookup(exact_, ext); !t.empty()) return t;
  // No lower-case key is longer than this, so a longer extension cannot match
  // and needs no folding.
  if (ext.size() > longestLowerKey_) return std::string_view();
  // A 64-byte extension still fits, because the view carries its length and needs no terminator.
  if (ext.size() <= kLowerBuffer) {
    char buf[kLowerBuffer];
    for (size_t i = 0; i < ext.size(); ++i) buf[i] = AsciiLower(ext[i]);
    return Lookup(lower_, std::string_view(buf, ext.size()));
  }
  std::string lower(ext);
  for (char& c : lower) c = AsciiLower(c);
  // The result points into lower_'s stored value, so it outlives the local key.
  return Lookup(lower_, lower);
}

}  // namespace porch::mime
