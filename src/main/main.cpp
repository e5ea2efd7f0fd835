// porch: serves the site in the working directory on port 5000.
//
// The start-up sequence, in order: the web application object, the page
// templates (the process stops with status 2 when they cannot be loaded),
// the renderer, the request logger, the two asset directories, the home
// page; then the server, which returns only when serving fails, and that
// failure ends the process through a fatal log line with status 1.
// Command-line arguments are ignored.
#include <csignal>

#include "src/main/templates.h"
#include "web/dispatch/app.h"
#include "web/requestlog/requestlog.h"
#include "web/server/start.h"
#include "web/static/static.h"

int main() {
  // A peer that goes away while a file is being sent must not end the
  // process; console writes raise the signal themselves (lib/base/console.h).
  std::signal(SIGPIPE, SIG_IGN);

  porch::web::App app;
  std::unique_ptr<porch::Templates> templates = porch::NewTemplates();
  app.SetRenderer(templates.get());
  app.Use(porch::web::NewRequestLogger());
  porch::web::RegisterStatic(app, "/images", "images");
  porch::web::RegisterStatic(app, "/css", "css");
  app.Add("GET", "/", porch::HomeHandler);
  porch::Error err = porch::web::Start(app, ":5000");
  app.logger().Fatal(err.Text());
}
