// JSON string escaping (RFC 8259) with HTML-safe choices, without the quotes.
#pragma once

#include <string>
#include <string_view>

namespace porch {

// Appends s escaped for the inside of a JSON string: \" \\ \b \f \n \r \t;
// other bytes below 0x20 and < > & as \u00hh (lower-case hex); U+2028 and
// U+2029 as \u2028 and \u2029; each byte that is not part of valid UTF-8 as
// \ufffd; everything else, DEL included, unchanged.
void AppendJsonEscaped(std::string& out, std::string_view s);

}  // namespace porch
