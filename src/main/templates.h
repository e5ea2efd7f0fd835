// Templates: the site's page templates, loaded once from views/*.html, and
// the renderer of the web application object; Page: the (empty) data of
// every page; HomeHandler: GET / renders "index".
//
// Thread-safety: Render may be called from many request threads at once (the
// set prepares each template once under its own lock).
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/template/template.h"
#include "web/dispatch/context.h"

namespace porch {

// The data of a page: no fields, so a template that refers to one fails.
struct Page {};

struct Templates final : web::Renderer {
  tmpl::Set templates;

  // Executes the template `name` with `data` (a Page) into sink. Returns the
  // engine's error unchanged; the context is not used.
  Error Render(std::string& sink, std::string_view name, const std::any& data,
               web::Context& c) override;
};

// Loads every entry of `dir` whose name ends in ".html" (any type; no
// subfolders entered), in ascending byte order, into `set`. Errors: no entry
// matches ("template: pattern matches no files: `<dir>/*.html`"), an entry
// cannot be read ("read <dir>/<name>: <reason>", or "open ..."), the first
// parse error.
Error LoadTemplates(std::string_view dir, tmpl::Set& set);

// Loads "views/*.html". On failure writes "panic: <error>\n\n" and a stack
// trace to standard error and ends the process with status 2, before anything
// is written to standard output.
std::unique_ptr<Templates> NewTemplates();

// GET /: renders "index" with an empty Page and status 200.
Error HomeHandler(web::Context& c);

}  // namespace porch
