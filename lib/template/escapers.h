// Escapers: the functions that make a value safe for one place in a page.
//
// Each escaper has an id (Escaper, declared in ids.h); the escape pass stores
// a chain of ids in each printing action, and the executor applies the chain
// to the action's value on every render (ApplyEscapers in escape_api.h). The
// first escaper of a chain gets the value itself (the JavaScript value
// escaper looks at its kind; the others take its print form, nil printing
// nothing); each later escaper gets the text the one before it produced.
//
// Every function appends to the caller's buffer and allocates nothing beyond
// that buffer's growth.
//
// Thread-safety: all functions are pure and may run on any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/template/ids.h"
#include "lib/template/value.h"

namespace porch::tmpl {

// The name of the escaper, for tests and messages ("html", "jsValue", ...).
std::string_view EscaperName(Escaper e);

// Appends `in` escaped by `e` to out. REQUIRES: e != kJsValue (which needs
// the value; see AppendJsValue) — for kJsValue, `in` is treated as a string.
void AppendEscaped(Escaper e, std::string_view in, std::string& out);

// Whether e is a filter: it passes its input unchanged or replaces all of it
// by a constant ("unsafe", "#unsafe").
bool IsFilter(Escaper e);
// For a filter, the input or its replacement (a view of in or of a static
// text); for any other escaper, in.
std::string_view Filtered(Escaper e, std::string_view in);

// Appends `v` as a JavaScript literal: strings double-quoted (escaped as
// for kJsString), integers and floats as numbers (a leading space before a
// minus sign, so that "a-{{-1}}" cannot become "a--1"), booleans as
// true/false, nil as null, the record as {}, lists as arrays.
void AppendJsValue(const Value& v, std::string& out);

}  // namespace porch::tmpl
