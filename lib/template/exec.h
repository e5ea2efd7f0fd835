// Executor: runs a prepared Tree with data, appending to the caller's
// buffer.
//
// Execution reads trees only, so any number of executions may run at once
// on the same trees. Per-execution scratch space (the variable and argument
// stacks, and the arena for the strings functions compute) is kept per
// thread and reused, so a warm execution allocates nothing on the heap.
//
// Limits keep hostile templates from exhausting the stack, time or memory;
// crossing one is an execution error:
//   - kMaxTemplateDepth nested {{template}}/{{block}} invocations;
//   - kMaxExecNesting nested control structures, invocations and
//     parenthesised pipelines in total;
//   - kMaxExecSteps template invocations plus range iterations;
//   - kMaxOutput bytes appended by one execution, and as many kept in
//     computed strings;
//   - kMaxString (funcs.h) bytes of string arguments to one function call
//     and of its result.
#pragma once

#include <cstddef>
#include <string>

#include "lib/base/error.h"
#include "lib/template/ast.h"
#include "lib/template/value.h"

namespace porch::tmpl {

// Deep enough for any page, shallow enough that the deepest execution the
// limits allow stays well inside a thread's stack, sanitizer builds included.
inline constexpr int kMaxTemplateDepth = 200;
inline constexpr int kMaxExecNesting = 400;
inline constexpr long kMaxExecSteps = 1'000'000;
inline constexpr size_t kMaxOutput = size_t{64} << 20;

// Executes `tree` with `data` as dot and $, appending to out. Returns ok or
// the execution error "template: <file>:<line>:<col>: executing \"<name>\"
// at <<node>>: <reason>"; output written before the failure stays in out.
// REQUIRES: every TemplateNode reachable from tree has its target set.
Error ExecuteTree(const Tree& tree, const Value& data, std::string& out);

}  // namespace porch::tmpl
