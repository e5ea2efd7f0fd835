// Printf: the formatting of the template function "printf".
//
// Verbs: %v (natural form; %#v quotes strings), %s, %d, %q, %x, %X, %f, %e, %g (and %F %E %G,
// %o %b), %t, %c, %%; flags "-+# 0"; widths and precisions as digits or *
// (taken from the arguments). A list is formatted element by element as
// "[a b]", the record as "{}". Problems are written into the output, never
// reported as failures: a verb that does not fit its argument as
// "%!d(string=hi)", a missing argument as "%!d(MISSING)", unused arguments
// as "%!(EXTRA int=1, string=x)", a lone "%" at the end as "%!(NOVERB)", a
// width or precision that is not a small integer as "%!(BADWIDTH)" /
// "%!(BADPREC)". Widths and precisions above 1000000 are refused the same way,
// so a template cannot ask for unbounded output.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/template/value.h"

namespace porch::tmpl {

// Appends `format` with `args` substituted to out. Returns true, or false
// (with out holding a partial result) once more than `limit` bytes have
// been appended.
bool AppendPrintf(std::string& out, std::string_view format, std::span<const Value> args,
                  size_t limit);

}  // namespace porch::tmpl
