#include "web/requestlog/requestlog.h"

#include <time.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "lib/base/ascii.h"
#include "lib/base/colour.h"
#include "lib/base/console.h"
#include "lib/base/decimal.h"
#include "lib/base/errno_text.h"
#include "lib/base/free_list.h"
#include "lib/base/jsonstr.h"
#include "lib/base/placeholder.h"
#include "lib/base/scratch.h"
#include "lib/base/timefmt.h"
#include "lib/http/headers.h"
#include "web/dispatch/query.h"
#include "web/requestlog/timelayout.h"

namespace porch::web {

// The status, latency and byte counts stand without quotes because their tags write bare numbers;
// the other values are quoted here.
const std::string_view kDefaultLogFormat =
    "{\"time\":\"${time_rfc3339_nano}\",\"id\":\"${id}\",\"remote_ip\":\"${remote_ip}\","
    "\"host\":\"${host}\",\"method\":\"${method}\",\"uri\":\"${uri}\","
    "\"user_agent\":\"${user_agent}\",\"status\":${status},\"error\":\"${error}\","
    "\"latency\":${latency},\"latency_human\":\"${latency_human}\","
    "\"bytes_in\":${bytes_in},\"bytes_out\":${bytes_out}}\n";

namespace {

enum class Tag {
  kUnknown,
  kTimeUnix,
  kTimeUnixMilli,
  kTimeUnixMicro,
  kTimeUnixNano,
  kTimeRfc3339,
  kTimeRfc3339Nano,
  kTimeCustom,
  kId,
  kRemoteIp,
  kHost,
  kUri,
  kMethod,
  kPath,
  kRoute,
  kProtocol,
  kReferer,
  kUserAgent,
  kStatus,
  kError,
  kLatency,
  kLatencyHuman,
  kBytesIn,
  kBytesOut,
  kCustom,
  kHeader,  // header:<name>
  kQuery,   // query:<name>
  kForm,    // form:<name>
  kCookie,  // cookie:<name>
};

struct TagName {
  std::string_view name;
  Tag tag;
};

constexpr TagName kTagNames[] = {
    {"time_unix", Tag::kTimeUnix},
    {"time_unix_milli", Tag::kTimeUnixMilli},
    {"time_unix_micro", Tag::kTimeUnixMicro},
    {"time_unix_nano", Tag::kTimeUnixNano},
    {"time_rfc3339", Tag::kTimeRfc3339},
    {"time_rfc3339_nano", Tag::kTimeRfc3339Nano},
    {"time_custom", Tag::kTimeCustom},
    {"id", Tag::kId},
    {"remote_ip", Tag::kRemoteIp},
    {"host", Tag::kHost},
    {"uri", Tag::kUri},
    {"method", Tag::kMethod},
    {"path", Tag::kPath},
    {"route", Tag::kRoute},
    {"protocol", Tag::kProtocol},
    {"referer", Tag::kReferer},
    {"user_agent", Tag::kUserAgent},
    {"status", Tag::kStatus},
    {"error", Tag::kError},
    {"latency", Tag::kLatency},
    {"latency_human", Tag::kLatencyHuman},
    {"bytes_in", Tag::kBytesIn},
    {"bytes_out", Tag::kBytesOut},
    {"custom", Tag::kCustom},
};

constexpr TagName kTagPrefixes[] = {
    {"header:", Tag::kHeader},
    {"query:", Tag::kQuery},
    {"form:", Tag::kForm},
    {"cookie:", Tag::kCookie},
};

struct CompiledTag {
  Tag tag = Tag::kUnknown;
  std::string arg;  // the name after "header:", "query:", "form:", "cookie:"
};

// Full names are compared whole, so "time_unix" cannot catch "time_unix_milli". Then the prefixes
// are tried: "header:Accept" gives kHeader with "Accept". Any other name stays kUnknown and writes
// nothing. This linear search runs when the format is compiled, not per request.
CompiledTag Classify(std::string_view name) {
  for (const TagName& t : kTagNames) {
    if (t.name == name) return {t.tag, {}};
  }
  for (const TagName& t : kTagPrefixes) {
    if (name.substr(0, t.name.size()) == t.name)
      return {t.tag, std::string(name.substr(t.name.size()))};
  }
  return {};
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"), without the
// double quotes around it, or "" when absent.
std::string_view FindCookie(std::string_view header, std::string_view name) {
  std::string_view found;
  ForEachListElement(header, ';', [&](std::string_view pair) {
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) return true;
    found = pair.substr(eq + 1);
    if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
      found = found.substr(1, found.size() - 2);
    }
    return false;
  });
  return found;
}

Colour StatusColour(int status) {
  // Each bound belongs to the next colour: 299 is green, 300 cyan, 400 yellow and 500 red. Values
  // below 200 are green too.
  if (status < 300) return Colour::kGreen;
  if (status < 400) return Colour::kCyan;
  if (status < 500) return Colour::kYellow;
  return Colour::kRed;
}

Error WriteFailure(int fd, int err) {
  std::string text = "write ";
  // The name follows the descriptor's number, not what it is connected to: descriptor 1 sent to a
  // file still reads /dev/stdout.
  if (fd == 1) {
    text += "/dev/stdout";
  } else if (fd == 2) {
    text += "/dev/stderr";
  } else {
    text += "fd ";
    AppendDecimal(text, fd);
  }
  text += ": ";
  AppendErrnoText(text, err);
  return Error::Plain(std::move(text));
}

class RequestLogger;

// The line of one request, written when its exchange ends: at once for a
// body in memory, else once the body has gone out as far as it will. Taken
// from the thread's free ones and given back once written.
struct PendingLine final : http::ExchangeListener {
  void ExchangeEnded(const http::ExchangeEnd& end) override;

  const RequestLogger* logger = nullptr;
  Context* context = nullptr;
  Error handlerErr;
  Error written;         // the failure of writing the line, if any
  bool waiting = false;  // the handler has returned: the line gives itself back
};

// The pending lines of this thread that no exchange holds.
thread_local FreeList<PendingLine> freeLines;

// The thread's buffers for a line, an error's text and a query value.
struct LogLine;
struct ErrorText;
struct QueryValue;

// Hands `line` back to the thread's free ones, holding nothing of its
// exchange.
void GiveBack(PendingLine* line) {
  line->handlerErr = Error();
  line->written = Error();
  line->waiting = false;
  freeLines.Give(line);
}

// Everything the middleware reads per request; built once, then read-only.
class RequestLogger {
 public:
  explicit RequestLogger(RequestLoggerConfig config) : config_(std::move(config)), colourer_(1) {
    // The status is coloured only when the configured output is a
    // terminal; without one the lines go to the diagnostic logger's output,
    // uncoloured.
    if (config_.output >= 0) {
      colourer_.SetOutput(config_.output);
    } else {
      colourer_.Enable(false);
    }
  }

  // Must run once, before the first Serve. tags_[i] has to describe tag i of format_, so both keep
  // the same order; a second run would append to tags_ again. For "${id} ${status}", tags_ holds
  // kId, then kStatus.
  Error Compile() {
    Error err;
    if (!PlaceholderTemplate::Compile(config_.format, &format_, &err)) return err;
    for (const std::string& name : format_.tags()) tags_.push_back(Classify(name));
    return Error();
  }

  Error Serve(const Handler& next, Context& c) const {
    if (config_.skipper && config_.skipper(c)) return next(c);

    Error handlerErr = next(c);
    if (!handlerErr.ok()) c.ReportError(handlerErr);
    // The line tells the status and the body bytes the connection accepted,
    // and its latency runs to then: for a body in memory, now, and the
    // line's failure is the result; for one of file ranges, once the
    // connection has sent it or stopped sending.
    PendingLine* line = freeLines.Take();
    line->logger = this;
    line->context = &c;
    line->handlerErr = std::move(handlerErr);
    if (!c.response().WhenEnded(*line)) {
      line->waiting = true;
      return Error();
    }
    Error written = std::move(line->written);
    GiveBack(line);
    return written;
  }

  // Formats the line for the request of `c`, whose exchange ended as `end`,
  // and writes it. Returns the failure of either; nothing is written when
  // formatting fails.
  Error WriteLine(Context& c, const Error& handlerErr, const http::ExchangeEnd& end) const {
    ScratchString<LogLine> buffer;
    std::string& line = buffer.get();
    Error formatErr;
    format_.Run(line, [&](std::string& out, size_t i) {
      if (formatErr.ok()) formatErr = AppendTag(out, tags_[i], c, handlerErr, end);
    });
    if (!formatErr.ok()) return formatErr;

    int fd = config_.output >= 0 ? config_.output : c.app().logger().output();
    int err = WriteConsole(fd, line);
    if (err != 0) return WriteFailure(fd, err);
    return Error();
  }

 private:
  Error AppendTag(std::string& out, const CompiledTag& t, Context& c, const Error& handlerErr,
                  const http::ExchangeEnd& end) const {
    const http::Request& req = c.request();
    int64_t latency =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end.end - end.start).count();
    switch (t.tag) {
      case Tag::kUnknown:
        break;
      case Tag::kTimeUnix:
      case Tag::kTimeUnixMilli:
      case Tag::kTimeUnixMicro:
      case Tag::kTimeUnixNano: {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        int64_t ns = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
        int64_t div = t.tag == Tag::kTimeUnix        ? 1000000000
                      : t.tag == Tag::kTimeUnixMilli ? 1000000
                      : t.tag == Tag::kTimeUnixMicro ? 1000
                                                     : 1;
        AppendDecimal(out, ns / div);
        break;
      }
      case Tag::kTimeRfc3339:
        AppendNowRfc3339(out, /*withFraction=*/false);
        break;
      case Tag::kTimeRfc3339Nano:
        AppendNowRfc3339(out, /*withFraction=*/true);
        break;
      case Tag::kTimeCustom: {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        AppendTimeLayout(out, config_.customTimeFormat, now);
        break;
      }
      case Tag::kId: {
        std::string_view id = req.Get("X-Request-Id");
        if (id.empty()) id = c.response().header().Get("X-Request-Id");
        AppendJsonEscaped(out, id);
        break;
      }
      case Tag::kRemoteIp:
        AppendJsonEscaped(out, c.RealIp());
        break;
      case Tag::kHost:
        AppendJsonEscaped(out, req.host);
        break;
      case Tag::kUri:
        AppendJsonEscaped(out, req.target);
        break;
      case Tag::kMethod:
        AppendJsonEscaped(out, req.method);
        break;
      case Tag::kPath:
        AppendJsonEscaped(out, req.path.empty() ? std::string_view("/") : req.path);
        break;
      case Tag::kRoute:
        AppendJsonEscaped(out, c.path());
        break;
      case Tag::kProtocol:
        AppendJsonEscaped(out, req.proto);
        break;
      case Tag::kReferer:
        AppendJsonEscaped(out, req.Get("Referer"));
        break;
      case Tag::kUserAgent:
        AppendJsonEscaped(out, req.Get("User-Agent"));
        break;
      case Tag::kStatus: {
        int status = end.status;
        if (colourer_.enabled()) {
          colourer_.Append(out, DecimalText(status).view(), StatusColour(status));
        } else {
          AppendDecimal(out, status);
        }
        break;
      }
      case Tag::kError:
        if (!handlerErr.ok()) {
          ScratchString<ErrorText> text;
          handlerErr.AppendText(text.get());
          AppendJsonEscaped(out, text.get());
        }
        break;
      case Tag::kLatency:
        AppendDecimal(out, latency);
        break;
      case Tag::kLatencyHuman:
        AppendDuration(out, latency);
        break;
      case Tag::kBytesIn:
        AppendDecimal(out, req.contentLength >= 0 ? req.contentLength : 0);
        break;
      case Tag::kBytesOut:
        AppendDecimal(out, end.bodyBytes);
        break;
      case Tag::kCustom:
        if (config_.customTagFunc) return config_.customTagFunc(c, out);
        break;
      case Tag::kHeader:
        AppendJsonEscaped(out, req.Get(t.arg));
        break;
      case Tag::kQuery:
      case Tag::kForm: {
        // No request body is read, so a form field can only come from the
        // query, as it would for a GET form.
        ScratchString<QueryValue> value;
        if (FirstQueryValue(req.query, t.arg, &value.get())) AppendJsonEscaped(out, value.get());
        break;
      }
      case Tag::kCookie:
        for (const http::Field& f : req.fields) {
          if (!AsciiEqualFold(f.name, "Cookie")) continue;
          std::string_view v = FindCookie(f.value, t.arg);
          if (!v.empty()) {
            AppendJsonEscaped(out, v);
            break;
          }
        }
        break;
    }
    return Error();
  }

  RequestLoggerConfig config_;
  PlaceholderTemplate format_;
  std::vector<CompiledTag> tags_;
  Colourer colourer_;
};

void PendingLine::ExchangeEnded(const http::ExchangeEnd& end) {
  // Told while the handler runs, the failure becomes the handler's result.
  // Told later, the response is committed and gone: the error handler would
  // leave it as it is, so a line that cannot be written is simply lost.
  written = logger->WriteLine(*context, handlerErr, end);
  if (waiting) GiveBack(this);
}

}  // namespace

Error NewRequestLogger(RequestLoggerConfig config, Middleware* out) {
  if (config.format.empty()) config.format = kDefaultLogFormat;
  auto logger = std::make_shared<RequestLogger>(std::move(config));
  if (Error err = logger->Compile(); !err.ok()) return err;
  // Compile was the last change. From here the logger is reached as const, so requests can use it
  // at the same time.
  std::shared_ptr<const RequestLogger> shared = std::move(logger);
  *out = [shared](Handler next) -> Handler {
    // Each wrapped handler holds its own reference, so the logger outlives the Middleware object
    // that made it.
    return [shared, next = std::move(next)](Context& c) { return shared->Serve(next, c); };
  };
  return Error();
}

Middleware NewRequestLogger(RequestLoggerConfig config) {
  Middleware m;
  Error err = NewRequestLogger(std::move(config), &m);
  if (!err.ok()) throw std::invalid_argument(err.Text());
  return m;
}

}  // namespace porch::web
