// The machine for the languages HTML embeds: JavaScript in script bodies and
// event-handler attributes, CSS in style bodies and style attributes, and
// URLs in URL-valued attributes and CSS url().
//
// The HTML machine (html_machine.h) cuts each such piece of text out of the
// page, up to its closing quote or end tag and with its character references
// decoded, and hands it here; so this machine never has to know how the HTML
// around it ends. It tracks strings, template literals, regular expressions,
// comments, whether a "/" would start a regular expression, the nesting of
// `${`, and which part of a URL the next byte lands in.
//
// Thread-safety: a pure function of its arguments.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/template/context.h"

namespace porch::tmpl {

// Feeds `text` through the machine from `c`, updating `c` in place. c is in
// one of the JavaScript, CSS or URL states, or in kAttr or kRcdata, where
// nothing is tracked. `open` says whether more template text may follow
// `text` directly (it ends where the template text ends rather than at a
// closing quote or end tag): a backslash at its end is then an error, since
// what it escapes is not known. On a failure c becomes an error context
// (ErrorContext) whose offset is `offset` plus the position in `text`.
void RunJsCssUrlMachine(Context& c, std::string_view text, bool open, uint32_t offset);

}  // namespace porch::tmpl
