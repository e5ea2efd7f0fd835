// The HTML machine: follows template text through HTML markup (text, tags,
// attribute names and values, comments, markup declarations, and the
// elements whose bodies are not markup) and drops the HTML comments from it.
//
// It cuts the text of each attribute value and raw-text body out of the
// piece, up to the value's closing quote or the element's end tag, decodes
// the character references of attribute values, and hands the result to the
// JavaScript, CSS and URL machine (js_css_url_machine.h). Text may stop
// anywhere, in the middle of a tag, a comment or an end tag; the context it
// returns carries what the next piece needs to go on.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <string_view>

#include "lib/template/context.h"

namespace porch::tmpl {

// Feeds `text` through the machine from `c`, which is not kError. Returns the
// context after it (kError with a description and the offset in `text` where
// the text leaves no safe context) and, when the text held HTML comments, the
// text without them. Transition (context.h) is this, for text that is not
// empty.
TransitionResult RunHtmlMachine(const Context& c, std::string_view text);

// The element's tag name in lower case ("script", "title"); empty for kNone.
std::string_view ElementName(Element e);

}  // namespace porch::tmpl
