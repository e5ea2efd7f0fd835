/*
 * Gives handlers their view of one exchange: route parameter, query, a small key-value store, and
 * the methods that send an answer. The sending methods all end in ResponseWriter, which lets the
 * status line go out once and commits it before any body bytes. Contexts are recycled through a
 * list kept per thread: Take hands one out, Reset must bind it to a request before use, and
 * Release unbinds it and puts it back. Bodies are built completely in scratch buffers before
 * sending, so an encoding or rendering error leaves the response uncommitted and the error handler
 * can still answer.
 */
#include "web/dispatch/context.h"

#include "lib/base/free_list.h"
#include "lib/base/scratch.h"
#include "web/dispatch/realip.h"

namespace porch::web {
namespace {

const StaticError kRendererNotRegistered("renderer not registered");
const StaticError kInvalidRedirectCode("invalid redirect status code");
const StaticError kUnsupportedJsonValue("json: unsupported value: NaN or infinity");

constexpr std::string_view kIndent = "  ";
// A body buffer that grew past this is given back after use: more than a
// scratch buffer keeps, since whole pages are built in it.
constexpr size_t kKeepBodyBytes = 1 << 20;

// The thread's buffers a JSON body and a rendered page are built in.
struct JsonBody;
struct RenderedPage;

// The contexts of this thread that no exchange holds.
thread_local FreeList<Context> freeContexts;

// Sends `body` with `status`, typed application/json unless the handler set a
// Content-Type. Returns the error of the write.
Error SendJson(ResponseWriter& response, int status, std::string_view body) {
  if (response.header().Get("Content-Type").empty()) {
    response.header().Set("Content-Type", "application/json");
  }
  response.SetStatus(status);
  return response.Write(body).error;
}

}  // namespace

// ---- ResponseWriter ----

void ResponseWriter::WriteHeader(int code) {
  // The first status wins: a later one is dropped with a warning, and the caller gets no error.
  if (committed()) {
    if (app_ != nullptr) app_->logger().Warn("response already committed");
    return;
  }
  status_ = code;
  response_->WriteHeader(code);
}

// Every body write passes through here first, so headers have to be set before the first write.
// Reset presets the status to 200, which is what a handler that just writes will send.
void ResponseWriter::Commit() {
  if (committed()) return;
  if (status_ == 0) status_ = 200;
  WriteHeader(status_);
}

http::WriteResult ResponseWriter::Write(std::string_view bytes) {
  Commit();
  return response_->Write(bytes);
}

http::WriteResult ResponseWriter::WriteFileRange(int64_t offset, int64_t length) {
  Commit();
  return response_->WriteFileRange(offset, length);
}

http::WriteResult ResponseWriter::WriteParts(std::unique_ptr<http::BodyParts> parts,
                                             int64_t length) {
  Commit();
  return response_->WriteParts(std::move(parts), length);
}

void ResponseWriter::Reset(http::Response* response, AppServices* app) {
  response_ = response;
  app_ = app;
  status_ = 200;
}

// ---- Context ----

std::string_view Context::Param(std::string_view name) const {
  // A route without a wildcard leaves paramName_ empty; the first test keeps an empty name from
  // counting as a match.
  if (!paramName_.empty() && name == paramName_) return paramValue_;
  return {};
}

// Parses on first use and keeps the result until Reset clears the flag, so handlers that never ask
// for the query don't pay for it.
const QueryParams& Context::Query() {
  if (!queryParsed_) {
    ParseQuery(request_->query, &query_);
    queryParsed_ = true;
  }
  return query_;
}

bool Context::HasQueryParam(std::string_view name) {
  // Uses the parsed entries when they exist, else searches the raw query, so the "pretty" check of
  // a JSON answer doesn't force a full parse.
  if (queryParsed_) {
    for (const auto& entry : query_) {
      if (entry.first == name) return true;
    }
    return false;
  }
  return HasQueryParameter(request_->query, name);
}

// Only the first storeUsed_ slots are live. Reset sets that count to 0 but keeps the slots: after
// a request that stored three keys, the next one's first Set overwrites slot 0 and nothing is
// appended until a fourth key arrives.
void Context::Set(std::string_view key, std::string value) {
  for (size_t i = 0; i < storeUsed_; ++i) {
    if (store_[i].first == key) {
      store_[i].second.assign(value);
      return;
    }
  }
  if (storeUsed_ == store_.size()) store_.emplace_back();
  auto& slot = store_[storeUsed_++];
  slot.first.assign(key);
  slot.second.assign(value);
}

// The pointer refers to the slot itself, so a later Set of the same key changes the text behind
// it. Null means the key was not set during this exchange.
const std::string* Context::Get(std::string_view key) const {
  for (size_t i = 0; i < storeUsed_; ++i) {
    if (store_[i].first == key) return &store_[i].second;
  }
  return nullptr;
}

Error Context::Json(int status, const json::Value& value) {
  ScratchString<JsonBody, kKeepBodyBytes> buffer;
  std::string& body = buffer.get();
  bool pretty = (app_ != nullptr && app_->debug()) || HasQueryParam("pretty");
  // Encoding fails on NaN or infinity; returning here, before SendJson, means no status or partial
  // body has gone out.
  if (!json::Encode(body, value, pretty ? kIndent : std::string_view())) {
    return Error::Static(kUnsupportedJsonValue);
  }
  body += '\n';
  return SendJson(response_, status, body);
}

Error Context::JsonMessage(int status, std::string_view message) {
  ScratchString<JsonBody, kKeepBodyBytes> buffer;
  std::string& body = buffer.get();
  bool pretty = (app_ != nullptr && app_->debug()) || HasQueryParam("pretty");
  json::EncodeMessage(body, message, pretty ? kIndent : std::string_view());
  body += '\n';
  return SendJson(response_, status, body);
}

// Returns ok even when the response was already committed; WriteHeader then only logs a warning.
Error Context::NoContent(int status) {
  response_.WriteHeader(status);
  return Error();
}

Error Context::Blob(int status, std::string_view contentType, std::string_view bytes) {
  // A type the handler has already set takes precedence over the argument.
  if (response_.header().Get("Content-Type").empty()) {
    response_.header().Set("Content-Type", contentType);
  }
  response_.WriteHeader(status);
  return response_.Write(bytes).error;
}

Error Context::Render(int status, std::string_view name, const std::any& data) {
  Renderer* renderer = app_ != nullptr ? app_->renderer() : nullptr;
  if (renderer == nullptr) return Error::Static(kRendererNotRegistered);
  // The page is built in full before anything is sent, so a failed render
  // writes nothing.
  ScratchString<RenderedPage, kKeepBodyBytes> buffer;
  std::string& page = buffer.get();
  Error err = renderer->Render(page, name, data, *this);
  // Blob commits the response, so it runs only after a successful render; its own write error is
  // returned the same way.
  if (err.ok()) err = Blob(status, "text/html; charset=UTF-8", page);
  return err;
}

Error Context::Redirect(int status, std::string_view url) {
  // Accepts 300 to 308 inclusive, and refuses anything else before touching the headers, so the
  // error can still be answered normally.
  if (status < 300 || status > 308) return Error::Static(kInvalidRedirectCode);
  response_.header().Set("Location", url);
  response_.WriteHeader(status);
  return Error();
}

void Context::ReportError(const Error& err) {
  if (app_ != nullptr) app_->HandleError(err, *this);
}

std::string_view Context::RealIp() const { return ClientAddress(*request_, /*trustedPeer=*/false); }

Context* Context::Take() { return freeContexts.Take(); }

void Context::Release(Context* context) {
  // Nothing of the ended exchange stays reachable from a free context.
  context->request_ = nullptr;
  context->response_.Reset(nullptr, nullptr);
  freeContexts.Give(context);
}

void Context::Reset(http::Request* request, http::Response* response, AppServices* app) {
  request_ = request;
  response_.Reset(response, app);
  app_ = app;
  pattern_ = {};
  paramName_ = {};
  paramValue_ = {};
  // Clearing the flag and the count is enough to hide the previous request's query and stored
  // keys, since the readers check these first.
  queryParsed_ = false;
  storeUsed_ = 0;
}

void Context::SetRoute(std::string_view pattern, std::string_view paramName,
                       std::string_view paramValue) {
  pattern_ = pattern;
  paramName_ = paramName;
  paramValue_ = paramValue;
}

}  // namespace porch::web
