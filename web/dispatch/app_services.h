// AppServices: what a request context uses of the application serving it:
// the renderer, the diagnostic logger, the error handler and the debug
// flag. App implements it and hands itself to each context it resets, so
// the context reaches the application through these four alone and knows
// nothing else of it. Like App, set up before serving starts and then only
// read; HandleError runs on the thread of the request it answers.
#pragma once

#include "lib/base/error.h"
#include "web/log/logger.h"

namespace porch::web {

class Context;
class Renderer;

class AppServices {
 public:
  // The template renderer, or nullptr when none is registered.
  virtual Renderer* renderer() const = 0;
  // The diagnostic logger.
  virtual Logger& logger() = 0;
  // Debug mode: JSON answers are indented and errors carry their text.
  virtual bool debug() const = 0;
  // Answers `err` on `c` (App::HandleError).
  virtual void HandleError(const Error& err, Context& c) = 0;

 protected:
  ~AppServices() = default;
};

}  // namespace porch::web
