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

#include <string>
#include <string_view>

#include "lib/template/context.h"

namespace porch::tmpl {

struct TransitionResult {
  Context context;
  // True when the text held HTML comments; then `text` is the text to write
  // instead (the original without them).
  bool rewritten = false;
  std::string text;
};

// Feeds trusted template text through the machine, starting in `c`.
// Returns the context after the text (kError with a description when the
// text itself leaves no safe context, such as a line break inside a
// JavaScript string), and the text without HTML comments when it held any.
TransitionResult Transition(const Context& c, std::string_view text);

// Transition for text that is not empty, from `c`, which is not kError; a
// kError result carries the offset in `text` where it leaves no safe context.
TransitionResult RunHtmlMachine(const Context& c, std::string_view text);

}  // namespace porch::tmpl
