// Content types: by file-name extension, and by sniffing the first bytes.
//
// The extension table starts from 16 built-in entries and is completed once,
// at the first lookup, from the system's shared MIME-info glob file or, when
// none can be opened, from its mime.types files. After that it is read-only.
// All functions are thread-safe.
#pragma once

#include <string_view>

namespace porch::mime {

// The media type for `ext` (with its leading ".", e.g. ".png"), tried as
// written, then lower-cased; "" when unknown.
std::string_view TypeByExtension(std::string_view ext);

// The media type of content that starts with `data` (at most its first 512
// bytes are looked at), by the WHATWG rules for a resource of unknown type;
// never empty.
std::string_view Sniff(std::string_view data);

}  // namespace porch::mime
