#include "web/server/start.h"

#include <string>

#include "lib/base/console.h"
#include "lib/http/server.h"
#include "lib/sandbox/sandbox.h"
#include "web/log/banner.h"

namespace porch::web {
namespace {

// "⇨ http server started on " with the arrow U+21E8.
constexpr std::string_view kStartedPrefix = "\xE2\x87\xA8 http server started on ";

}  // namespace

Error Start(App& app, std::string_view address) {
  Colourer& colourer = app.colourer();
  colourer.SetOutput(app.logger().output());

  http::ServerConfig config;
  config.handler = &app;
  ServerErrorLog& errorLog = app.serverErrorLog();
  config.errorLog = [&errorLog](std::string_view message) { errorLog.Print(message); };
  if (app.debug()) app.logger().SetLevel(Level::kDebug);

  // The banner goes out before the socket is opened, so it shows even when
  // listening fails.
  if (!app.hideBanner) {
    std::string banner;
    AppendBanner(banner, colourer);
    WriteConsole(colourer.output(), banner);
  }

  http::Listener listener;
  if (Error err = http::Listener::Listen(app.listenerNetwork, address, &listener); !err.ok()) {
    return err;
  }

  if (!app.hidePort) {
    std::string message(kStartedPrefix);
    colourer.Append(message, listener.localAddress(), Colour::kGreen);
    message += '\n';
    WriteConsole(colourer.output(), message);
  }

  // Everything that needs more than reading files and serving sockets is
  // done: the process gives it up, the file system and network before the
  // worker threads start (they inherit that), the system calls once they
  // are on their CPUs.
  if (Error err = sandbox::RestrictFileSystemAndNetwork(); !err.ok()) return err;
  config.beforeAccepting = [] { return sandbox::RestrictSystemCalls(); };
  return http::RunServer(listener, config);
}

}  // namespace porch::web
