// Parser: turns the text of one template file into Trees.
//
// A file yields one tree per {{define}} and {{block}}, in the order their
// definitions end, and last the file's own tree (named by the file's base
// name: its text outside definitions). Within the file a later definition
// of a name replaces an earlier one whose body is empty; an empty later
// definition is dropped; two non-empty definitions are an error naming the
// line of the second. Function names, variables, break/continue placement,
// literals and commands are all checked here, so an accepted tree executes
// without syntax surprises.
//
// Nesting of control structures, blocks and parentheses is bounded
// (kMaxParseDepth): deeper input is an error, never a stack overflow.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/template/ast.h"

namespace porch::tmpl {

// Nesting of control structures, blocks and parentheses; the parser recurses
// once a level, so this bounds its stack (a few hundred KB with sanitizers).
inline constexpr int kMaxParseDepth = 200;

// Parses `text` as the file `fileName`. On success returns ok and appends
// the trees (name, errorName, file and root set) to *trees. On failure
// returns "template: <fileName>:<line>: <description>" and leaves *trees
// as it was.
Error ParseFile(std::string_view fileName, std::string_view text,
                std::vector<std::unique_ptr<Tree>>* trees);

}  // namespace porch::tmpl
