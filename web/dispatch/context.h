// Context: the per-request object handed to every handler and middleware;
// ResponseWriter: the web layer's view of the server's response.
//
// A Context belongs to one exchange at a time and is reset before it serves
// another. It lives until the exchange has ended (http::ExchangeEnd), not
// only until its handler returns: a body of file ranges is sent after that,
// while other requests of the same thread run, and whoever waits for the end
// (the request logger) still reads the request's context then. The
// dispatcher takes contexts from a free list of the thread and each goes
// back when its exchange ends. Nothing in it is thread-safe; it is only used
// on the thread that serves its request.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "web/dispatch/app_services.h"
#include "web/dispatch/query.h"

namespace porch::web {

class Context;

// Takes the request context; returns an error, ok on success.
using Handler = std::function<Error(Context&)>;
// Wraps a handler; the first registered is outermost.
using Middleware = std::function<Handler(Handler)>;

// Renders a named template with data into sink.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual Error Render(std::string& sink, std::string_view name, const std::any& data,
                       Context& c) = 0;
};

// The web layer's view of the server's response. The status, whether it is
// written (committed) and the size (body bytes accepted) are the response's
// own, so what is logged is what the wire got (a code that cannot stand on a
// status line is sent, and read back, as 500). Before the status is written,
// status() is the one recorded for the first write (200 at the start).
class ResponseWriter {
 public:
  http::HeaderMap& header() { return response_->header(); }
  // Writes the status and commits. When already committed: ignored, with the
  // warn-level message "response already committed".
  void WriteHeader(int code);
  // Writes bytes, committing first with the recorded status (200 if 0).
  http::WriteResult Write(std::string_view bytes);
  // File bodies: see http::Response. WriteFileRange commits like Write.
  void AdoptFile(UniqueFd file) { response_->AdoptFile(std::move(file)); }
  http::WriteResult WriteFileRange(int64_t offset, int64_t length);
  // A body made of parts: see http::Response. Commits like Write.
  http::WriteResult WriteParts(std::unique_ptr<http::BodyParts> parts, int64_t length);

  int status() const { return committed() ? response_->status() : status_; }
  // Records the status without writing it.
  void SetStatus(int code) { status_ = code; }
  // Memory bytes count when written; bytes of file ranges and parts as the
  // connection sends them (the exchange's end tells the final count).
  int64_t size() const { return response_->bodyBytes(); }
  bool committed() const { return response_->wroteHeader(); }

  // Tells `listener` of the end of the exchange: see http::Response::WhenEnded.
  bool WhenEnded(http::ExchangeListener& listener) { return response_->WhenEnded(listener); }

  // Attaches the server's response and starts over (status 200).
  void Reset(http::Response* response, AppServices* app);

 private:
  // Commits with the recorded status when nothing is written yet.
  void Commit();

  http::Response* response_ = nullptr;
  AppServices* app_ = nullptr;
  int status_ = 200;
};

class Context final : private http::ExchangeListener {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const http::Request& request() const { return *request_; }
  ResponseWriter& response() { return response_; }
  // The application serving the request.
  AppServices& app() { return *app_; }

  // The value of path parameter `name` ("*" is the tail capture), or "".
  std::string_view Param(std::string_view name) const;
  // The route pattern that matched, or "" when none did.
  std::string_view path() const { return pattern_; }

  // Parsed from the query string on first use, kept for the request.
  const QueryParams& Query();
  // True when the query has a parameter `name` (with any value or none).
  bool HasQueryParam(std::string_view name);

  // The request's key-value store.
  void Set(std::string_view key, std::string value);
  // The value for key, or nullptr.
  const std::string* Get(std::string_view key) const;

  // Sends value as JSON (sorted members, HTML-safe, line feed at the end;
  // two-space indent with "?pretty"); sets Content-Type "application/json"
  // unless one is set. Returns the write's failure; a value JSON cannot
  // express (NaN, infinity) sends nothing and returns an error.
  Error Json(int status, const json::Value& value);
  // Json(status, {"message": message}) without building a value: the body
  // of the error responses.
  Error JsonMessage(int status, std::string_view message);
  // Writes the status; no header, no body. Never fails.
  Error NoContent(int status);
  // Sets Content-Type unless set, writes the status and the bytes in one write.
  Error Blob(int status, std::string_view contentType, std::string_view bytes);
  // Renders `name` with `data` through the app's renderer into a buffer and
  // sends it as "text/html; charset=UTF-8". On failure nothing is written
  // and the renderer's error is returned ("renderer not registered" without one).
  Error Render(int status, std::string_view name, const std::any& data);
  // For 300..308: sets Location to url, writes the status, no body. Otherwise
  // the error "invalid redirect status code" and nothing written.
  Error Redirect(int status, std::string_view url);

  // Hands err to the app's error handler.
  void ReportError(const Error& err);

  // The client's address: the peer's host, no port, no brackets (no proxy
  // is trusted; see realip.h). "" when the peer cannot be split.
  std::string_view RealIp() const;

  // Dispatcher use: a context for a new exchange, one of the calling
  // thread's free ones or a new one. Give it back with Release, or let it
  // go back by itself when the exchange ends (ReleaseWhenEnded).
  static Context* Take();
  static void Release(Context* context);
  // Dispatcher use: start a new request.
  void Reset(http::Request* request, http::Response* response, AppServices* app);
  // Dispatcher use, once the handler chain has returned: the context goes
  // back to the free ones of the thread the exchange ends on, when it ends.
  void ReleaseWhenEnded() { response_.WhenEnded(*this); }
  // Dispatcher use: the matched route. The views must stay valid for the
  // rest of the request (the pattern is the route table's, the value a view
  // of the request's path).
  void SetRoute(std::string_view pattern, std::string_view paramName, std::string_view paramValue);

 private:
  void ExchangeEnded(const http::ExchangeEnd&) override { Release(this); }

  const http::Request* request_ = nullptr;
  ResponseWriter response_;
  AppServices* app_ = nullptr;
  std::string_view pattern_;
  std::string_view paramName_;
  std::string_view paramValue_;
  QueryParams query_;
  bool queryParsed_ = false;
  // Entries past storeUsed_ are spares whose strings keep their storage.
  std::vector<std::pair<std::string, std::string>> store_;
  size_t storeUsed_ = 0;
};

}  // namespace porch::web
