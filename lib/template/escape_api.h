// The seam between the template Set and the contextual escaping pass.
//
// The Set (template.h) declares these two functions; the escaping pass
// implements them (escape.cpp). The Set calls PrepareTemplate once per
// rendered template, on its first render, under the set's lock, and keeps
// the outcome; it calls ApplyEscapers during execution, without any lock,
// for every printing action whose `escapers` vector is non-empty.
//
// What the pass may do in PrepareTemplate (all under the set's lock):
//   - read every tree of `trees`;
//   - modify trees whose escape.done is false: set ActionNode::escapers,
//     rewrite TextNode::text (removing HTML comments), point
//     TemplateNode::name at another tree;
//   - add trees, e.g. Tree::Copy(newName) of an invoked template for another
//     start context, under a name that no file can have defined (check the
//     map), and set their escape state;
//   - set escape.done / escape.data on the trees it has finished.
// It must NOT modify a tree whose escape.done is already true: such a tree
// may be executing on other threads. On failure it should leave the trees as
// they were (compute first, commit on success), since other templates may be
// prepared later.
// After PrepareTemplate succeeds, the Set resolves TemplateNode::target for
// every tree reachable from `name`; a name it cannot find then is reported as
// a preparation error by the Set.
//
// Thread-safety: PrepareTemplate runs only under the set's lock.
// ApplyEscapers is called concurrently from many threads and must not touch
// shared mutable state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/template/ast.h"
#include "lib/template/value.h"

namespace porch::tmpl {

// Prepares the template `name` of `trees` (which holds it) for rendering as
// a page that starts in HTML text: gives each action that prints the
// escapers of its context, following every invoked template in the context
// it is called from. Returns ok, or the preparation error
// "template: <file>:<line>: <description>".
Error PrepareTemplate(TreeMap& trees, std::string_view name);

// Appends `value` to `out` as the escapers `escapers` (set by
// PrepareTemplate, in order) make it.
void ApplyEscapers(const std::vector<Escaper>& escapers, const Value& value, std::string& out);

}  // namespace porch::tmpl
