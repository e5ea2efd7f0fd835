/*
 * Turns parsed template files into a map of named trees and renders a tree by name. Adding a file
 * merges its trees into the map. The first render of a name escapes and links its tree under the
 * lock and stores the outcome in that tree, so later renders go from the lookup to execution.
 */
#include "lib/template/template.h"

#include <set>
#include <vector>

#include "lib/template/escape_api.h"
#include "lib/template/exec.h"
#include "lib/template/parse.h"

namespace porch::tmpl {
namespace {

// Appends every TemplateNode below `node` to *out.
void CollectInvocations(const Node& node, std::vector<TemplateNode*>* out) {
  // Both branches are walked whether or not they would run, so an unknown name in an untaken else
  // still fails linking.
  switch (node.type) {
    case NodeType::kList:
      for (const auto& n : static_cast<const ListNode&>(node).nodes) CollectInvocations(*n, out);
      break;
    case NodeType::kIf:
    case NodeType::kWith:
    case NodeType::kRange: {
      const auto& b = static_cast<const BranchNode&>(node);
      CollectInvocations(*b.list, out);
      if (b.elseList) CollectInvocations(*b.elseList, out);
      break;
    }
    case NodeType::kTemplate:
      // Link writes the target through this pointer, hence the cast.
      out->push_back(const_cast<TemplateNode*>(static_cast<const TemplateNode*>(&node)));
      break;
    default:
      break;
  }
}

}  // namespace

Set::Set(Escaping escaping) : escaping_(escaping) {}

Set::~Set() = default;

Error Set::AddFile(std::string_view fileName, std::string_view text) {
  std::vector<std::unique_ptr<Tree>> parsed;
  Error err = ParseFile(fileName, text, &parsed);
  if (!err.ok()) return err;
  // Parsing is complete before the map is touched, which is why a parse error changes nothing.
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& t : parsed) {
    auto it = trees_.find(t->name);
    if (it == trees_.end()) {
      std::string name = t->name;
      trees_.emplace(std::move(name), std::move(t));
    } else if (!t->IsEmpty()) {
      // A tree that was rendered already may still be executing or be the
      // target of an invocation: keep it alive.
      if (it->second->prepared || it->second->linked) retired_.push_back(std::move(it->second));
      it->second = std::move(t);
    }
  }
  return Error();
}

Error Set::Link(Tree& root) {
  // Trees are marked linked only when everything reachable resolved, so a
  // failure leaves no tree marked that could reach an unresolved name.
  std::vector<Tree*> pending{&root};
  std::set<Tree*> visited;
  std::vector<TemplateNode*> calls;
  while (!pending.empty()) {
    Tree* tree = pending.back();
    pending.pop_back();
    // A linked tree already has everything below it resolved; the visited check ends cycles such
    // as a template invoking itself.
    if (tree->linked || !visited.insert(tree).second) continue;
    calls.clear();
    CollectInvocations(*tree->root, &calls);
    for (TemplateNode* call : calls) {
      auto it = trees_.find(call->name);
      if (it == trees_.end()) {
        return Error::Plain("template: " + tree->file + ":" + std::to_string(call->pos.line) +
                            ": no such template \"" + call->name + "\"");
      }
      // Non-owning pointer: it stays usable after a replacement because linked trees move to
      // retired_.
      call->target = it->second.get();
      pending.push_back(it->second.get());
    }
  }
  for (Tree* t : visited) t->linked = true;
  return Error();
}

Error Set::Execute(std::string& out, std::string_view name, const Value& data) {
  const Tree* tree;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = trees_.find(name);
    if (it == trees_.end() || it->second->internal) {
      std::string text = "template: \"";
      text += name;
      text += "\" is undefined";
      return Error::Plain(std::move(text));
    }
    Tree& t = *it->second;
    if (!t.prepared) {
      Error err;
      // Escaping comes first because it can add template copies to the map, and linking must
      // resolve names against the result.
      if (escaping_ == Escaping::kContextual) err = PrepareTemplate(trees_, name);
      if (err.ok()) err = Link(t);
      // Set on failure too, so a failed preparation is not retried.
      t.prepared = true;
      t.prepareError = err;
    }
    if (!t.prepareError.ok()) return t.prepareError;
    tree = &t;
  }
  size_t start = out.size();
  // The hint is only a capacity guess, so relaxed ordering is enough: after a 5000-byte render the
  // next one reserves 5000 bytes past start. Failed renders leave it alone.
  size_t hint = tree->outputHint.load(std::memory_order_relaxed);
  if (hint > 0) out.reserve(start + hint);
  Error err = ExecuteTree(*tree, data, out);
  if (err.ok() && out.size() - start != hint) {
    tree->outputHint.store(out.size() - start, std::memory_order_relaxed);
  }
  return err;
}

bool Set::Has(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = trees_.find(name);
  return it != trees_.end() && !it->second->internal;
}

}  // namespace porch::tmpl
