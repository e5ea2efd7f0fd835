/*
 * Carries a request from the route table through a prebuilt middleware chain and turns an error
 * that comes back into an HTTP answer. Use and Add do the wrapping during set-up, so ServeHttp
 * only picks a chain, calls it and passes a failure to HandleError. Requests that match no route
 * or no method go to fallback handlers that are wrapped as well, so middleware sees them too. The
 * matched route's Allow value reaches those fallbacks through the context's store.
 */
#include "web/dispatch/app.h"

#include <unistd.h>

#include <cstdlib>

#include "web/dispatch/httperror.h"
#include "web/dispatch/router.h"

namespace porch::web {
namespace {

// The key under which routing leaves the matched pattern's Allow value for
// the options and method-not-allowed handlers.
constexpr std::string_view kAllowKey = "porch_header_allow";

std::string WorkingDirectory() {
  // With a null buffer getcwd allocates the result itself, hence the free below.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return {};
  std::string dir(cwd);
  std::free(cwd);
  return dir;
}

Error NotFoundHandler(Context&) { return ErrNotFound(); }

Error MethodNotAllowedHandler(Context& c) {
  if (const std::string* allow = c.Get(kAllowKey); allow != nullptr && !allow->empty()) {
    c.response().header().Set("Allow", *allow);
  }
  return ErrMethodNotAllowed();
}

Error OptionsHandler(Context& c) {
  if (const std::string* allow = c.Get(kAllowKey); allow != nullptr && !allow->empty()) {
    c.response().header().Add("Allow", *allow);
  }
  return c.NoContent(204);
}

}  // namespace

// The route table and the middleware-wrapped handlers. Every chain is built
// when a route or a middleware is added, so serving builds none.
struct App::Impl {
  Router router;
  std::vector<Middleware> middleware;
  web::Handler notFound;
  web::Handler methodNotAllowed;
  web::Handler options;

  web::Handler Wrap(web::Handler h) const {
    // Wraps from the last registered to the first: with A then B registered, h becomes B(h), then
    // A(B(h)), so A runs first.
    for (size_t i = middleware.size(); i-- > 0;) h = middleware[i](std::move(h));
    return h;
  }

  void RebuildRoute(Route& r) {
    // Starts from the bare handler, not the old chain; otherwise each rebuild would apply the
    // earlier middleware again.
    for (size_t i = 0; i < r.handlers.size(); ++i) r.chains[i] = Wrap(r.handlers[i].second);
  }

  void RebuildAll() {
    notFound = Wrap(NotFoundHandler);
    methodNotAllowed = Wrap(MethodNotAllowedHandler);
    options = Wrap(OptionsHandler);
    for (const auto& r : router.routes()) RebuildRoute(*r);
  }
};

App::App()
    : impl_(std::make_unique<Impl>()),
      staticRoot_(WorkingDirectory()),
      logger_("porch"),
      serverErrorLog_("porch: ", 1),
      colourer_(1) {
  logger_.SetLevel(Level::kError);
  impl_->RebuildAll();
}

App::~App() = default;

void App::Use(Middleware middleware) {
  impl_->middleware.push_back(std::move(middleware));
  // Routes added before this call need the new middleware too, so everything is rebuilt.
  impl_->RebuildAll();
}

void App::Add(std::string_view method, std::string_view pattern, web::Handler handler) {
  impl_->RebuildRoute(impl_->router.Add(method, pattern, std::move(handler)));
}

void App::ServeHttp(http::Request& request, http::Response& response) {
  // The context stays with the exchange until it ends, which for a body of
  // file ranges is after this returns (see Context).
  Context& c = *Context::Take();
  c.Reset(&request, &response, this);
  struct ReleaseOnThrow {
    ~ReleaseOnThrow() {
      if (context != nullptr) Context::Release(context);
    }
    Context* context;
  } guard{&c};

  const web::Handler* chain = &impl_->notFound;
  Router::Match m = impl_->router.Find(RoutingPath(request.path, request.rawPath));
  if (m.route != nullptr) {
    c.SetRoute(m.route->pattern, m.route->wildcard ? "*" : "", m.capture);
    chain = m.route->Chain(request.method);
    // The path matched but the method has no handler: OPTIONS is answered with 204, any other
    // method with an error.
    if (chain == nullptr) {
      c.Set(kAllowKey, m.route->allow);
      chain = request.method == "OPTIONS" ? &impl_->options : &impl_->methodNotAllowed;
    }
  }

  Error err = (*chain)(c);
  if (!err.ok()) HandleError(err, c);
  // From here ReleaseWhenEnded decides when the context is freed; a guard still armed would
  // release it as well.
  guard.context = nullptr;
  c.ReleaseWhenEnded();
}

void App::HandleError(const Error& err, Context& c) {
  if (err.ok() || c.response().committed()) return;

  int code = 500;
  std::string_view message = "Internal Server Error";
  if (const HttpError* he = err.As<HttpError>()) {
    // An HTTP error wrapping another answers as the inner one: a 500 around a 404 is sent as 404.
    if (const HttpError* inner = he->inner().As<HttpError>()) he = inner;
    code = he->code();
    message = he->message();
  }

  Error sent;
  if (c.request().method == "HEAD") {
    sent = c.NoContent(code);
  } else if (debug_) {
    sent = c.Json(code, json::Object{{"error", err.Text()}, {"message", std::string(message)}});
  } else {
    sent = c.JsonMessage(code, message);
  }
  if (!sent.ok()) logger_.Error(sent.Text());
}

}  // namespace porch::web
