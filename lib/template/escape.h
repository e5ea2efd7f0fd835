// The contextual escaping pass.
//
// PrepareTemplate (declared in escape_api.h, implemented in escape.cpp) walks
// a template from HTML text, carries the context (context.h) through its
// text, and gives every printing action the chain of escapers (escapers.h)
// its context needs. It follows each {{template}} call into the invoked
// template in the caller's context: a template needed in a context other than
// HTML text is escaped as a copy named after that context, so that one tree
// never holds escapers for two contexts; the caller continues in the context
// the callee ends in. Branches are joined (Join), a range body must end where
// it starts, and self-calling templates are solved by assuming the context
// they end in and checking it, a few times at most.
//
// Everything is computed first and written into the trees only when the
// whole preparation succeeded, so a failure leaves the set as it was.
//
// What a tree's Tree::escape holds: done, once its nodes carry escapers for
// its start context (HTML text for a template of the set; the context named
// in its name for a copy), and in data the context its body ends in.
//
// Thread-safety: as escape_api.h says.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/template/context.h"
#include "lib/template/escape_api.h"
#include "lib/template/escapers.h"

namespace porch::tmpl {

// Sets *chain to the escapers for a value inserted in `c` and returns
// nullptr; or returns a static description of why no escaping is safe there
// (inside a tag or attribute name, in an ambiguous part of a URL, after part
// of an end tag).
const char* EscapersFor(const Context& c, std::vector<Escaper>* chain);

// The context packed into 64 bits and back, for Tree::escape.data and the
// names of copies. REQUIRES: c.state != kError.
std::uint64_t PackContext(const Context& c);
Context UnpackContext(std::uint64_t bits);

}  // namespace porch::tmpl
