// Context: the per-request object handed to every handler and middleware;
// ResponseWriter: the web layer's view of the server's response.
//
// A Context belongs to one request at a time and is reset before it serves
// another: the dispatcher keeps one with each response the server reuses, so
// a context outlives its handler while the response's body is still being
// sent (see CallWhenSent), and other requests of the same thread run
// meanwhile. Nothing in it is thread-safe; it is only used on the thread that
// serves its request.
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
#include "web/dispatch/query.h"

namespace porch::web {

class App;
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

// What a middleware does once a response has gone out as far as it will
// (Context::CallWhenSent), with the state it keeps for that.
class SentHook {
 public:
  virtual ~SentHook() = default;
  // c.response().size() is then the count of body bytes the connection
  // accepted.
  virtual void Sent(Context& c) = 0;
};

// Records the status (200 at the start), the size (body bytes accepted) and
// whether the status has been written (committed). Memory bytes count as
// accepted when written; bytes of file ranges and parts count once the
// connection has sent them, so while those are still on their way the size
// is what was written, and after (see Context::CallWhenSent) what went out.
class ResponseWriter {
 public:
  http::HeaderMap& header() { return response_->header(); }
  // Writes the status and commits. When already committed: ignored, with the
  // warn-level message "response already committed".
  void WriteHeader(int code);
  // Writes bytes, committing first with the recorded status (200 if 0).
  // Adds the count accepted to size.
  http::WriteResult Write(std::string_view bytes);
  // File bodies: see http::Response. WriteFileRange commits like Write.
  void AdoptFile(UniqueFd file) { response_->AdoptFile(std::move(file)); }
  http::WriteResult WriteFileRange(int64_t offset, int64_t length);
  // A body made of parts: see http::Response. Commits like Write.
  http::WriteResult WriteParts(std::unique_ptr<http::BodyParts> parts, int64_t length);

  int status() const { return status_; }
  // Records the status without writing it.
  void SetStatus(int code) { status_ = code; }
  int64_t size() const { return size_; }
  bool committed() const { return committed_; }

  // Attaches the server's response and starts over (status 200, size 0).
  void Reset(http::Response* response, App* app);
  // See http::Response::NotifyWhenSent.
  bool NotifyWhenSent(http::SendObserver* observer) { return response_->NotifyWhenSent(observer); }
  // The connection's count once the body is sent: becomes the size.
  void SetSentSize(int64_t bodyBytes) { size_ = bodyBytes; }

 private:
  http::Response* response_ = nullptr;
  App* app_ = nullptr;
  int status_ = 200;
  int64_t size_ = 0;
  bool committed_ = false;
};

class Context final : private http::SendObserver {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const http::Request& request() const { return *request_; }
  ResponseWriter& response() { return response_; }
  App& app() { return *app_; }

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

  // The hook `owner` keeps with this context, made as a T on its first use
  // and kept for the requests that follow, so that steady serving makes
  // none. `owner` (a middleware) must outlive the context; T derives from
  // SentHook and is default-constructible.
  template <class T>
  T& Hook(const void* owner);
  // Calls hook.Sent(*this) once the response's body has gone out as far as
  // it will: when the connection has sent its last byte, or sending stopped
  // for good (the client went away). Returns false, keeping nothing, when
  // that is so already (the body, if any, is all in memory): the caller goes
  // on at once. Hooks are called in the order given. Until then the request
  // and the response writer stay as they are.
  bool CallWhenSent(SentHook& hook);

  // The client's address: the peer's host, no port, no brackets (no proxy
  // is trusted; see realip.h). "" when the peer cannot be split.
  std::string_view RealIp() const;

  // Dispatcher use: start a new request.
  void Reset(http::Request* request, http::Response* response, App* app);
  // Dispatcher use: the matched route. The views must stay valid for the
  // rest of the request (the pattern is the route table's, the value a view
  // of the request's path).
  void SetRoute(std::string_view pattern, std::string_view paramName, std::string_view paramValue);

 private:
  void BodySent(int64_t bodyBytes) override;

  const http::Request* request_ = nullptr;
  ResponseWriter response_;
  App* app_ = nullptr;
  std::string_view pattern_;
  std::string_view paramName_;
  std::string_view paramValue_;
  QueryParams query_;
  bool queryParsed_ = false;
  // Entries past storeUsed_ are spares whose strings keep their storage.
  std::vector<std::pair<std::string, std::string>> store_;
  size_t storeUsed_ = 0;
  std::vector<std::pair<const void*, std::unique_ptr<SentHook>>> hooks_;
  std::vector<SentHook*> waiting_;  // called once the body is sent
};

template <class T>
T& Context::Hook(const void* owner) {
  for (auto& [key, hook] : hooks_) {
    if (key == owner) return static_cast<T&>(*hook);
  }
  hooks_.emplace_back(owner, std::make_unique<T>());
  return static_cast<T&>(*hooks_.back().second);
}

}  // namespace porch::web
