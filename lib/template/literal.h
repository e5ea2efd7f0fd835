// Literals of the template language: reading string, character and number
// constants as written, and writing strings and characters back in quoted
// form (printf's %q).
//
// All functions are pure. Readers return true on success; on failure they
// return false and set *why to the parse error's description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/template/value.h"

namespace porch::tmpl {

// `quoted` is "..." (escapes \a \b \f \n \r \t \v \\ \" \xhh \ooo \uhhhh
// \Uhhhhhhhh) or `...` (raw: no escapes, carriage returns dropped).
bool UnquoteString(std::string_view quoted, std::string* out, std::string* why);

// `quoted` is '...' holding one character or escape (\' instead of \");
// the value is the int code point ('é' is 233).
bool ParseChar(std::string_view quoted, Value* out, std::string* why);

// Integers: decimal, leading 0 octal, 0x/0o/0b prefixes, '_' between digits
// or after a prefix, optional sign; int64 range. Floats: a point or an
// exponent (decimal), or a p exponent (hex); finite.
bool ParseNumber(std::string_view text, Value* out, std::string* why);

// Appends s double-quoted: \a \b \f \n \r \t \v \\ \", other control bytes
// and bytes outside valid UTF-8 as \xhh, non-printable characters as \uhhhh
// or \Uhhhhhhhh, other characters as themselves (as \u/\U escapes when
// asciiOnly and not ASCII).
void AppendQuotedString(std::string& out, std::string_view s, bool asciiOnly);
// Appends code point r single-quoted with the same escapes ('\'' for ').
void AppendQuotedRune(std::string& out, std::int64_t r, bool asciiOnly);

// Appends the UTF-8 form of code point r (U+FFFD for surrogates and values
// outside Unicode).
void AppendUtf8(std::string& out, std::int64_t r);
// Decodes one UTF-8 character at the start of s. Returns its length (1 for
// an invalid byte, with *r = -1) and sets *r. REQUIRES: !s.empty().
int DecodeUtf8(std::string_view s, std::int32_t* r);

}  // namespace porch::tmpl
