// App: the web application object. It holds the route table, the middleware
// list, the renderer, the error handler, the diagnostic logger, the server
// error log, the console colourer and the static-file root, and it is the one
// handler the HTTP server calls for every request it has parsed. Its request
// contexts reach it as AppServices (app_services.h).
//
// Built once at start-up, then only read: Use, Add and SetRenderer must all
// happen before serving starts. ServeHttp is thread-safe and takes no lock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/colour.h"
#include "lib/http/server.h"
#include "web/dispatch/app_services.h"
#include "web/dispatch/context.h"
#include "web/log/errorlog.h"
#include "web/log/logger.h"

namespace porch::web {

class App : public http::Handler, public AppServices {
 public:
  // A fresh app: empty route table and middleware list, the default error
  // handler, the logger at level error on standard output, and the
  // static-file root set to the working directory now ("" if unreadable).
  App();
  ~App() override;

  void SetRenderer(Renderer* renderer) { renderer_ = renderer; }
  Renderer* renderer() const override { return renderer_; }
  // Appends a middleware; the first registered is outermost.
  void Use(Middleware middleware);
  // Adds a route; a pattern gets a leading "/" when it lacks one ("" is "/").
  // A trailing "*" matches any rest of the path (the parameter "*").
  // (web::Handler: inside App, plain "Handler" names the http::Handler base.)
  void Add(std::string_view method, std::string_view pattern, web::Handler handler);

  // Dispatch: reset the context kept with `response` (made on its first
  // request), route, run the middleware chain, hand an error to the error
  // handler.
  void ServeHttp(http::Request& request, http::Response& response) override;

  // The default error handler: nothing when err is ok or the response is
  // committed; otherwise the HTTP error's code and message (an inner HTTP
  // error's, one level deep), any other error 500 "Internal Server Error"
  // without its text; no body for HEAD, else {"message": ...} as JSON. A
  // failed send is written once to the logger at error level.
  void HandleError(const Error& err, Context& c) override;

  const std::string& staticRoot() const { return staticRoot_; }
  Logger& logger() override { return logger_; }
  ServerErrorLog& serverErrorLog() { return serverErrorLog_; }
  Colourer& colourer() { return colourer_; }
  bool debug() const override { return debug_; }

  // Start-up settings read by Start (web/server).
  bool hideBanner = false;
  bool hidePort = false;
  std::string listenerNetwork = "tcp";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Renderer* renderer_ = nullptr;
  std::string staticRoot_;
  Logger logger_;
  ServerErrorLog serverErrorLog_;
  Colourer colourer_;
  bool debug_ = false;
};

}  // namespace porch::web
