// Percent-decoding of a request path (RFC 3986 section 2.1): every "%"
// followed by two hexadecimal digits becomes the byte they give. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace porch::http {

// Writes `in` with its escapes decoded to *out, replacing what it held and
// keeping its storage. Returns false, *out then unspecified, when a "%" is
// not followed by two hexadecimal digits within `in`. Reads no byte outside
// `in`, however it ends.
bool DecodePercent(std::string_view in, std::string* out);

}  // namespace porch::http
