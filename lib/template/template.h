// Set: a set of named templates sharing one name space, loaded from files
// and rendered by name.
//
// Each file added yields one template named by the file's base name (its
// text outside definitions) and one per {{define}} or {{block}} in it.
// Replacement rules: a later definition of a name replaces the earlier one
// unless its body is empty (white space and comments only); an empty
// definition of a name the set does not hold yet is added; two non-empty
// definitions of one name in one file are a parse error.
//
// Rendering a template prepares it first (contextual escaping, escape_api.h)
// once; the outcome, success or the error, is kept with the template and
// returned on every later render.
//
// Thread-safety: AddFile must not run concurrently with any other call, and
// all AddFile calls should happen before the first Execute. Execute is
// thread-safe: the name lookup and the one-time preparation run under the
// set's lock; the execution itself runs without it, into the caller's buffer.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/template/ast.h"
#include "lib/template/value.h"

namespace porch::tmpl {

class Set {
 public:
  enum class Escaping {
    kContextual,  // every page: the contextual escaping pass runs
    kNone,        // only for tests of the language itself: values print plainly
  };

  explicit Set(Escaping escaping = Escaping::kContextual);
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Parses `text` as the file `fileName` (a base name such as "layout.html";
  // it names the file's own template and appears in error texts) and adds
  // its templates under the replacement rules. Returns ok, or the parse
  // error "template: <file>:<line>: <description>", in which case the set is
  // unchanged.
  Error AddFile(std::string_view fileName, std::string_view text);

  // Executes template `name` with `data` as its data (dot and $), appending
  // to out. Returns ok, or:
  //   - "template: \"<name>\" is undefined";
  //   - the preparation error (kept from the first render);
  //   - an execution error "template: <file>:<line>:<col>: executing
  //     \"<name>\" at <<node>>: <reason>"; the output written before the
  //     failure stays in out.
  Error Execute(std::string& out, std::string_view name, const Value& data);

  // True when the set holds a template `name` (copies made by preparation
  // excluded).
  bool Has(std::string_view name) const;

 private:
  // Resolves TemplateNode::target in every tree reachable from `tree`.
  // REQUIRES: mu_ held.
  Error Link(Tree& tree);

  const Escaping escaping_;
  mutable std::mutex mu_;
  TreeMap trees_;
  // Trees replaced after they were prepared or linked, kept alive.
  std::vector<std::unique_ptr<Tree>> retired_;
};

}  // namespace porch::tmpl
