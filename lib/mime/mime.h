// Content types: by file-name extension, and by sniffing the first bytes.
//
// The extension table starts from 16 built-in entries and is completed once
// for the process from the system's shared MIME-info glob file or, when none
// can be opened, from its mime.types files: by CompleteTypeTable, which the
// program calls during start-up, or else at the first lookup. After that it
// is read-only. All functions are thread-safe.
#pragma once

#include <string_view>

#include "lib/base/error.h"

namespace porch::mime {

// Completes the extension table unless that was done already; concurrent
// first callers wait for the one completing it. A failure to open or read a
// type file that may pass (no descriptor or memory free for now) is retried
// for about a second, never taken for a missing file. Returns ok, or that
// failure when it outlasted the retries (the table then holds the entries
// read before it); later calls return the same outcome.
Error CompleteTypeTable();

// The media type for `ext` (with its leading ".", e.g. ".png"), tried as
// written, then lower-cased; "" when unknown.
std::string_view TypeByExtension(std::string_view ext);

// The media type of content that starts with `data` (at most its first 512
// bytes are looked at), by the WHATWG rules for a resource of unknown type;
// never empty.
std::string_view Sniff(std::string_view data);

}  // namespace porch::mime
