// The function set of the template language, as one table.
//
// Each entry names a function, its argument count bounds and its
// implementation over already-evaluated arguments. "and" and "or" have no
// implementation here: they short-circuit, so the executor evaluates their
// arguments itself. Implementations are pure and thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/template/arena.h"
#include "lib/template/ids.h"
#include "lib/template/value.h"

namespace porch::tmpl {

// The largest string a function computes, and the most string bytes one
// call takes as arguments: keeps a template from building huge values.
inline constexpr size_t kMaxString = size_t{4} << 20;

// Computes the function of `args` into *result; strings it computes are kept
// in `arena` (valid until the execution ends). Returns true on success; on
// failure returns false and sets *error to the reason ("index out of range:
// 5").
using FuncImpl = bool (*)(std::span<const Value> args, StringArena& arena, Value* result,
                          std::string* error);

struct FuncInfo {
  std::string_view name;
  FuncId id;
  int minArgs;
  int maxArgs;    // -1: any number
  FuncImpl impl;  // null for and/or
};

// The function named `name`, or nothing when there is none.
std::optional<FuncId> LookupFunc(std::string_view name);
// The table entry of `id`.
const FuncInfo& FuncAt(FuncId id);

// Appends the operands as "print" does: a space between two operands when
// neither is a string. println-style (always a space, then "\n") when ln.
void AppendPrint(std::string& out, std::span<const Value> args, bool ln);

}  // namespace porch::tmpl
