// Media-type syntax check for entries of the extension table.
//
// A media type is `type "/" subtype` followed by optional parameters, each
// introduced by ";" with optional spaces or tabs around it, where a parameter
// is `name "=" value` and a value is a token or a quoted string (the grammar
// of RFC 9110 section 8.3.1; an empty parameter between two ";" is allowed
// there and here). Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace porch::mime {

struct MediaTypeShape {
  bool isText = false;      // the type is "text" (any case)
  bool hasCharset = false;  // one parameter is named "charset" (any case)
};

// Checks that `text` is a media type with optional parameters. Returns true
// and fills *shape on success; returns false (leaving *shape alone) when the
// text does not follow the grammar.
bool ParseMediaType(std::string_view text, MediaTypeShape* shape);

// The value the extension table stores for the media type `text`: `text`
// itself, with "; charset=utf-8" appended to a "text/..." type that names no
// charset. Returns "" when `text` is not a media type.
std::string TableValueFor(std::string_view text);

}  // namespace porch::mime
