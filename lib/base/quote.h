// Quoting of texts for messages: double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace porch {

// Appends s between double quotes: \" and \\; \a \b \f \n \r \t \v; other
// bytes below 0x20 and DEL as \xhh; each byte not part of valid UTF-8 as
// \xhh; other non-printable characters as \uhhhh or \Uhhhhhhhh; printable
// characters unchanged (lower-case hex throughout).
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

}  // namespace porch
