// The request logger through App::ServeHttp with fake requests and
// responses (and once through a real server), its lines written to a pipe
// or a file and checked member by member.
#include "web/requestlog/requestlog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "lib/base/test_fd.h"
#include "lib/http/server.h"
#include "web/dispatch/fakehttp.h"
#include "web/dispatch/httperror.h"

namespace porch::web {
namespace {

using porch::testing::DrainFd;
using porch::testing::OpenPty;
using porch::testing::Pipe;
using porch::testing::ReadAll;
using porch::testing::TempFile;
using testing::FakeRequest;
using testing::FakeResponse;

// A strict reader for the lines: one JSON object whose values are strings or
// integers, then a line feed and nothing else. Returns false on any other
// text; *members gets the decoded strings (numbers as their digits).
class LineReader {
 public:
  // Parses by consuming from the front with one LineReader and gives up at the first mismatch, so
  // after a false return *members may hold the pairs read so far. A key already in *members counts
  // as a duplicate and fails the line; a caller that reuses the map has to clear it between lines.
  // *order, when given, gets the keys as they stood in the text, which the sorted map cannot tell.
  static bool Read(std::string_view line, std::map<std::string, std::string>* members,
                   std::vector<std::string>* order = nullptr) {
    LineReader r(line);
    if (!r.Eat('{')) return false;
    // An empty object is accepted: with "{}\n" the loop is skipped and the closing checks below
    // decide.
    if (r.Peek() != '}') {
      while (true) {
        std::string key, value;
        if (!r.String(&key) || !r.Eat(':')) return false;
        // A value is told apart by its first byte: a quote starts a string, and whatever else must
        // be an integer. Nested objects, arrays, true, false and null therefore fail in Number,
        // which finds no digit to take.
        if (r.Peek() == '"') {
          if (!r.String(&value)) return false;
        } else if (!r.Number(&value)) {
          return false;
        }
        if (members->count(key)) return false;
        (*members)[key] = value;
        if (order) order->push_back(key);
        // After a comma the loop starts over and demands a quoted key, so a trailing comma as in
        // {"a":1,} is rejected.
        if (r.Peek() == ',') {
          r.pos_++;
          continue;
        }
        break;
      }
    }
    // The position must be exactly at the end after the line feed. Two lines drained together fail
    // here, which is how the tests that read a single line also show that there was no second one.
    return r.Eat('}') && r.Eat('\n') && r.pos_ == line.size();
  }

 private:
  explicit LineReader(std::string_view s) : s_(s) {}
  // Returns '\0' at the end of the text instead of reading past it. The callers compare against
  // other characters, so the end of input simply matches nothing and ends their loops.
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  // Stops at the first byte that is not a digit and leaves it for the caller. For 1.5 it takes
  // "1", and Read then fails because '.' is neither a comma nor the closing brace. The digits stay
  // text, so no range limit applies here.
  bool Number(std::string* out) {
    size_t start = pos_;
    if (Peek() == '-') ++pos_;
    while (Peek() >= '0' && Peek() <= '9') ++pos_;
    *out = std::string(s_.substr(start, pos_ - start));
    return pos_ > start;
  }
  // Appends the decoded text to *out without clearing it; Read passes strings that are fresh in
  // each turn of its loop. Running out of text before the closing quote returns false.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return true;
      // JSON forbids raw control characters inside a string, so a line feed that the logger failed
      // to escape is caught here. Bytes from 0x80 up are copied as they are, with no UTF-8 check.
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      // If the backslash was the last byte, Peek gives '\0' and the default case rejects the
      // string, so the position one past the end is not used for a read.
      char e = Peek();
      ++pos_;
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return false;
          unsigned cp = std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16);
          pos_ += 4;
          if (cp < 0x80) {
            *out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// An app with the request logger writing to `fd` and the site's routes.
void UseLogger(App& app, int fd) {
  RequestLoggerConfig config;
  config.output = fd;
  app.Use(NewRequestLogger(config));
}

TEST(DefaultFormat, Is296BytesWithThirteenMembers) {
  // Pins the length as well as both ends and the tag list, so an edit to literal text in the
  // middle that changes the size also fails.
  EXPECT_EQ(kDefaultLogFormat.size(), 296u);
  EXPECT_TRUE(
      kDefaultLogFormat.starts_with("{\"time\":\"${time_rfc3339_nano}\",\"id\":\"${id}\","));
  // The two byte counts stand without quotes: they are JSON integers, unlike the quoted time and
  // id at the start of the format.
  std::string_view tail = ",\"bytes_in\":${bytes_in},\"bytes_out\":${bytes_out}}\n";
  EXPECT_EQ(kDefaultLogFormat.substr(kDefaultLogFormat.size() - tail.size()), tail);
  PlaceholderTemplate t;
  Error err;
  ASSERT_TRUE(PlaceholderTemplate::Compile(kDefaultLogFormat, &t, &err));
  EXPECT_EQ(t.tags(),
            (std::vector<std::string>{"time_rfc3339_nano", "id", "remote_ip", "host", "method",
                                      "uri", "user_agent", "status", "error", "latency",
                                      "latency_human", "bytes_in", "bytes_out"}));
}

TEST(RequestLog, LineForANotFoundRequest) {
  App app;
  Pipe out;
  UseLogger(app, out.write);
  // The target keeps its query and the undecoded %41, and the line must show it unchanged as the
  // uri.
  FakeRequest req("GET", "/nothing?x=%41",
                  {{"Host", "127.0.0.1:5000"}, {"User-Agent", "ExampleClient/1.0"}},
                  "127.0.0.1:40000");
  FakeResponse res;
  app.ServeHttp(req.get(), res);

  EXPECT_EQ(res.writeCalls, 1) << "the error handler runs once";
  // These are 24 bytes with the line feed, the number the line must give as bytes_out.
  EXPECT_EQ(res.body, "{\"message\":\"Not Found\"}\n");

  std::string line = out.Drain();
  // The time's fraction is optional and may not end in zero: .120000000 has to appear as .12, and
  // a whole second has no point at all. The unit alternative \xC2\xB5s is the UTF-8 form of the
  // microsecond sign, since latency_human picks its unit by size while latency stays a plain
  // integer.
  static const std::regex kShape(
      "\\{\"time\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{0,8}[1-9])?(Z|[+-]\\d\\d:"
      "\\d\\d)\","
      "\"id\":\"\",\"remote_ip\":\"127\\.0\\.0\\.1\",\"host\":\"127\\.0\\.0\\.1:5000\","
      "\"method\":\"GET\",\"uri\":\"/nothing\\?x=%41\",\"user_agent\":\"ExampleClient/1\\.0\","
      "\"status\":404,\"error\":\"code=404, message=Not Found\",\"latency\":\\d+,"
      "\"latency_human\":\"[0-9.]+(ns|\xC2\xB5s|ms|s)\",\"bytes_in\":0,\"bytes_out\":24\\}\n");
  // regex_match has to cover the whole text, so anything before or after the one line fails too.
  EXPECT_TRUE(std::regex_match(line, kShape)) << line;

  std::map<std::string, std::string> m;
  std::vector<std::string> order;
  ASSERT_TRUE(LineReader::Read(line, &m, &order)) << line;
  EXPECT_EQ(order, (std::vector<std::string>{"time", "id", "remote_ip", "host", "method", "uri",
                                             "user_agent", "status", "error", "latency",
                                             "latency_human", "bytes_in", "bytes_out"}));
}

TEST(RequestLog, StatusAndSizesOfEachAnswer) {
  // bytes_in follows the Content-Length header: the second case gives no body, yet 12 is expected,
  // and a missing header counts as 0. bytes_out is what was sent: the 405 answer is 33 bytes for
  // POST and 0 for HEAD. ?pretty raises the 404 body from 24 to 29 bytes. For /fail the error
  // member holds the handler's own text although the status is a general 500.
  struct Case {
    std::string_view method, target;
    std::initializer_list<FakeRequest::Header> headers;
    std::string_view status, error, bytesIn, bytesOut;
  } cases[] = {
      {"GET", "/", {}, "200", "", "0", "5"},
      {"GET", "/", {{"Content-Length", "12"}}, "200", "", "12", "5"},
      {"GET", "/", {{"Content-Length", "0"}}, "200", "", "0", "5"},
      {"POST", "/", {}, "405", "code=405, message=Method Not Allowed", "0", "33"},
      {"HEAD", "/", {}, "405", "code=405, message=Method Not Allowed", "0", "0"},
      {"OPTIONS", "/", {}, "204", "", "0", "0"},
      {"GET", "/nothing?pretty", {}, "404", "code=404, message=Not Found", "0", "29"},
      {"GET", "/fail", {}, "500", "template: boom", "0", "36"},
  };
  // The app, pipe and logger are built anew for every case, so a line left over from one case
  // cannot be taken for the next one's.
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + std::string(tc.target));
    App app;
    Pipe out;
    UseLogger(app, out.write);
    app.Add("GET", "/", [](Context& c) { return c.Blob(200, "text/plain", "hello"); });
    app.Add("GET", "/fail", [](Context&) { return Error::Plain("template: boom"); });
    FakeRequest req(tc.method, tc.target, tc.headers);
    FakeResponse res(tc.method == "HEAD");
    app.ServeHttp(req.get(), res);
    std::map<std::string, std::string> m;
    std::string line = out.Drain();
    ASSERT_TRUE(LineReader::Read(line, &m)) << line;
    EXPECT_EQ(m["status"], tc.status);
    EXPECT_EQ(m["error"], tc.error);
    EXPECT_EQ(m["bytes_in"], tc.bytesIn);
    EXPECT_EQ(m["bytes_out"], tc.bytesOut);
    EXPECT_EQ(m["method"], tc.method);
  }
}

TEST(RequestLog, EscapesEveryStringValue) {
  App app;
  Pipe out;
  UseLogger(app, out.write);
  app.Add("GET", "/*", [](Context&) { return Error::Plain("bad \"x\" <y>\nz & \\"); });
  // Mixes the characters JSON must escape with <, > and &, a control byte, and 0xFF, which cannot
  // occur in UTF-8.
  std::string_view agent = "a\"b\\c<d>e&f\x01\xff";
  std::string_view id = "id\"\\<";
  std::string_view target = "/x\"y\\z<";
  FakeRequest req("GET", target, {{"User-Agent", agent}, {"X-Request-Id", id}, {"Host", "h\"<"}});
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  std::string line = out.Drain();

  // Checks the escaped bytes themselves, because the decoded comparison further down would also
  // accept < or & written plainly.
  EXPECT_NE(line.find("\"user_agent\":\"a\\\"b\\\\c\\u003cd\\u003ee\\u0026f\\u0001\\ufffd\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"id\":\"id\\\"\\\\\\u003c\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"uri\":\"/x\\\"y\\\\z\\u003c\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"error\":\"bad \\\"x\\\" \\u003cy\\u003e\\nz \\u0026 \\\\\""),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"status\":500,"), std::string::npos) << line;

  std::map<std::string, std::string> m;
  ASSERT_TRUE(LineReader::Read(line, &m)) << line;
  // The invalid byte 0xFF comes back as U+FFFD (EF BF BD), so this value differs from the agent
  // sent. The other values survive the round trip unchanged.
  EXPECT_EQ(m["user_agent"], "a\"b\\c<d>e&f\x01\xEF\xBF\xBD");
  EXPECT_EQ(m["id"], id);
  EXPECT_EQ(m["uri"], target);
  EXPECT_EQ(m["host"], "h\"<");
  EXPECT_EQ(m["error"], "bad \"x\" <y>\nz & \\");
}

TEST(RequestLog, IdFromTheRequestThenTheResponse) {
  // The request's id wins over the response's; an empty request header counts as absent and falls
  // through to the response, as the fourth case shows. The header's name matches in any letter
  // case. With neither present the member stays in the line, with an empty value.
  struct Case {
    std::initializer_list<FakeRequest::Header> headers;
    bool responseSetsId;
    std::string_view want;
  } cases[] = {
      {{}, false, ""},
      {{{"X-Request-Id", "req-1"}}, true, "req-1"},
      {{}, true, "resp-1"},
      {{{"X-Request-Id", ""}}, true, "resp-1"},
      {{{"x-request-id", "lower"}}, false, "lower"},
  };
  for (const Case& tc : cases) {
    App app;
    Pipe out;
    UseLogger(app, out.write);
    bool set = tc.responseSetsId;
    app.Add("GET", "/", [set](Context& c) {
      // Set by the handler during the request, so the logger can find it only by looking at the
      // response headers after the handler has run.
      if (set) c.response().header().Set("X-Request-Id", "resp-1");
      return c.NoContent(204);
    });
    FakeRequest req("GET", "/", tc.headers);
    FakeResponse res;
    app.ServeHttp(req.get(), res);
    std::map<std::string, std::string> m;
    std::string line = out.Drain();
    ASSERT_TRUE(LineReader::Read(line, &m)) << line;
    EXPECT_EQ(m["id"], tc.want);
  }
}

TEST(RequestLog, RemoteIpIsThePeerWhateverTheHeadersSay) {
  struct Case {
    // The peer's port is dropped, and so are the brackets around an IPv6 address. A peer that does
    // not parse gives an empty string, and the line is still valid JSON.
    std::string_view peer, want;
  } cases[] = {{"127.0.0.1:5", "127.0.0.1"}, {"[::1]:5", "::1"}, {"garbage", ""}};
  for (const Case& tc : cases) {
    App app;
    Pipe out;
    UseLogger(app, out.write);
    FakeRequest req("GET", "/", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-Ip", "198.51.100.1"}},
                    tc.peer);
    FakeResponse res;
    app.ServeHttp(req.get(), res);
    std::map<std::string, std::string> m;
    std::string line = out.Drain();
    ASSERT_TRUE(LineReader::Read(line, &m)) << line;
    EXPECT_EQ(m["remote_ip"], tc.want);
  }
}

// A body of file ranges is sent after the handler returns: its line waits
// for the connection's count, and then tells how much went out and when the
// last of it did, for its own request, although the thread served another
// request meanwhile.
TEST(RequestLog, LineOfAFileBodyWaitsUntilItIsSent) {
  UniqueFd file = TempFile();
  ASSERT_EQ(::write(file.get(), std::string(1000, 'f').data(), 1000), 1000);
  struct Case {
    const char* target;
    // Fewer than 1000 stands for a client that went away part of the way, including before the
    // first byte; the line is expected in those cases as well.
    int64_t sent;  // what the connection reports; -1: all
    std::string_view bytesOut, error;
  } cases[] = {
      {"/file", -1, "1000", ""},
      {"/file", 400, "400", ""},
      {"/file", 0, "0", ""},
      {"/file-then-error", 10, "10", "late"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.target) + " " + std::to_string(tc.sent));
    App app;
    Pipe out;
    UseLogger(app, out.write);
    auto serveFile = [&file](Context& c) {
      // The response takes over the descriptor it is given, so it gets a duplicate; the test's own
      // file stays open for the remaining cases.
      c.response().AdoptFile(UniqueFd(::dup(file.get())));
      (void)c.response().WriteFileRange(0, 1000);
      // Both routes share this handler, and the path decides whether it fails after the file range
      // has been accepted. By then the answer is committed, so the line must carry the error
      // "late" next to status 200.
      return c.request().path == "/file" ? Error() : Error::Plain("late");
    };
    app.Add("GET", "/file", serveFile);
    app.Add("GET", "/file-then-error", serveFile);
    // The first request and its response stay in scope until SendBody below, since the delayed
    // line still tells this request's uri and agent.
    FakeRequest first("GET", tc.target, {{"User-Agent", "first"}});
    FakeResponse sending;
    app.ServeHttp(first.get(), sending);
    EXPECT_TRUE(sending.sendPending());
    // Nothing may be written yet: the handler has returned, but the number of bytes sent is not
    // known.
    EXPECT_EQ(out.Drain(), "");

    FakeRequest second("GET", "/nothing", {{"User-Agent", "second"}});
    FakeResponse other;
    app.ServeHttp(second.get(), other);
    std::map<std::string, std::string> m;
    std::string line = out.Drain();
    ASSERT_TRUE(LineReader::Read(line, &m)) << line;
    EXPECT_EQ(m["user_agent"], "second");

    // Makes the delay measurable: latency is in nanoseconds, so 5 ms has to show as at least
    // 5000000. A clock stopped at the handler's return would give far less.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sending.SendBody(tc.sent);
    // Needed because Read treats the second request's keys, still in the map, as duplicates.
    m.clear();
    line = out.Drain();
    ASSERT_TRUE(LineReader::Read(line, &m)) << line;
    EXPECT_EQ(m["uri"], tc.target);
    EXPECT_EQ(m["user_agent"], "first");
    EXPECT_EQ(m["status"], "200");
    EXPECT_EQ(m["error"], tc.error);
    EXPECT_EQ(m["bytes_out"], tc.bytesOut);
    EXPECT_GE(std::stoll(m["latency"]), 5000000);  // to the last byte sent
    EXPECT_EQ(sending.writeCalls, 0);              // committed: the error handler wrote nothing
    sending.SendBody();
    EXPECT_EQ(out.Drain(), "");  // one line only
  }
}

// Through a real server, the status and size the line tells are those the
// client got, also for a status code that cannot stand on a status line
// (sent as 500) and for a file body.
TEST(RequestLog, LineAgreesWithTheWire) {
  UniqueFd file = TempFile();
  ASSERT_EQ(::write(file.get(), std::string(20000, 'f').data(), 20000), 20000);
  App app;
  Pipe out;
  UseLogger(app, out.write);
  app.Add("GET", "/odd", [](Context& c) {
    c.response().WriteHeader(42);
    (void)c.response().Write("odd");
    return Error();
  });
  app.Add("GET", "/file", [&file](Context& c) {
    c.response().header().Set("Content-Length", "20000");
    c.response().AdoptFile(UniqueFd(::dup(file.get())));
    (void)c.response().WriteFileRange(0, 20000);
    return Error();
  });
  http::Listener listener;
  // Port 0 lets the system choose a free port, which the client takes from localAddress() below.
  ASSERT_TRUE(http::Listener::Listen("tcp", "127.0.0.1:0", &listener).ok());
  http::ServerConfig config;
  config.handler = &app;
  // The server runs in its own thread while this one plays the client. It uses the app, the
  // listener and the config by reference, so all three must live until the join at the end.
  config.workers = 1;
  std::thread server([&] { (void)http::RunServer(listener, config); });

  struct Case {
    const char* target;
    const char* statusLine;
    const char* status;
    const char* bytesOut;
  } cases[] = {
      {"/odd", "HTTP/1.1 500 Internal Server Error", "500", "3"},
      {"/file", "HTTP/1.1 200 OK", "200", "20000"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::string address = listener.localAddress();
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    std::string request =
        std::string("GET ") + tc.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(client.get(), request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    // The request asks for Connection: close, which is what lets reading until the end of the
    // stream come to an end.
    std::string wire = DrainFd(client.get());  // until the server closes
    EXPECT_EQ(wire.substr(0, wire.find("\r\n")), tc.statusLine);
    std::string line;
    // The client may see the end of the stream before the server's thread has written the line, so
    // the pipe is polled: 500 tries with 10 ms between them, about 5 seconds at most.
    for (int i = 0; i < 500 && line.empty(); ++i) {
      line = out.Drain();
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::map<std::string, std::string> m;
    ASSERT_TRUE(LineReader::Read(line, &m)) << line;
    EXPECT_EQ(m["status"], tc.status);
    EXPECT_EQ(m["bytes_out"], tc.bytesOut);
  }
  ::shutdown(listener.fd(), SHUT_RDWR);
  // The shutdown of the listening socket is what makes the server's loop end, so it has to come
  // before the join. Destroying a std::thread that is still joinable would terminate the program.
  server.join();
}

TEST(RequestLog, SkipperPassesTheRequestThrough) {
  App app;
  Pipe out;
  RequestLoggerConfig config;
  config.output = out.write;
  // No route is registered, so the request ends in a not-found error. A skipped request's error is
  // passed on outward, and the app's own error handling still has to answer it once.
  config.skipper = [](Context& c) { return c.request().target == "/skip"; };
  app.Use(NewRequestLogger(config));
  FakeRequest req("GET", "/skip");
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  EXPECT_EQ(res.status(), 404);  // the dispatcher's error handler answered
  EXPECT_EQ(res.writeCalls, 1);
  EXPECT_EQ(out.Drain(), "");
}

TEST(RequestLog, OtherTags) {
  App app;
  Pipe out;
  RequestLoggerConfig config;
  config.output = out.write;
  // Plain separators instead of JSON show that the format is free text. The unknown tag ${nope}
  // and the empty ${} must produce nothing, leaving two empty fields, and not fail the
  // compilation.
  config.format =
      "${path}|${route}|${protocol}|${referer}|${header:X-A}|${query:q}|${form:q}|${cookie:c}|"
      "${custom}|${nope}|${}|${time_unix}|${time_unix_milli}|${time_unix_nano}|${time_rfc3339}|"
      "${time_custom}\n";
  // Appends to the string, as the other tags' text must remain around it in the finished line.
  config.customTagFunc = [](Context& c, std::string& o) {
    o += "custom:";
    o += c.request().method;
    return Error();
  };
  app.Use(NewRequestLogger(config));
  app.Add("GET", "/images*", [](Context& c) { return c.NoContent(204); });
  FakeRequest req("GET", "/images/a%20b?q=1+2&q=3",
                  {{"Referer", "http://r/<"}, {"X-A", "va"}, {"Cookie", "a=1; c=\"cv\"; d=4"}});
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  std::string line = out.Drain();
  // The digit counts 10, 13 and 19 are the current time in seconds, milliseconds and nanoseconds,
  // which fits dates from 2001 to 2286. time_rfc3339 has no fraction, and the custom time has
  // exactly five digits, from the default layout's %5f.
  static const std::regex kShape(
      "/images/a b\\|/images\\*\\|HTTP/1\\.1\\|http://r/\\\\u003c\\|va\\|1 2\\|1 "
      "2\\|cv\\|custom:GET\\|\\|\\|"
      "\\d{10}\\|\\d{13}\\|\\d{19}\\|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)"
      "\\|"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{5}\n");
  EXPECT_TRUE(std::regex_match(line, kShape)) << line;
}

TEST(RequestLog, CustomTagFailureWritesNothing) {
  App app;
  Pipe out;
  RequestLoggerConfig config;
  config.output = out.write;
  config.format = "a${custom}b\n";
  // Fails after the literal "a" has gone before it, so an empty pipe shows that the line is
  // dropped whole and not cut short.
  config.customTagFunc = [](Context&, std::string&) { return Error::Plain("no"); };
  Error seen;
  // An outer middleware sees what the logger returns.
  app.Use([&seen](web::Handler next) -> web::Handler {
    // The next handler is captured by value because the returned handler is called after this
    // function has ended; seen belongs to the test body and outlives the request.
    return [&seen, next](Context& c) {
      seen = next(c);
      return seen;
    };
  });
  app.Use(NewRequestLogger(config));
  FakeRequest req("GET", "/");
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  // The tag's failure replaces the not-found error as the logger's result, while the client has
  // already been answered with 404.
  EXPECT_EQ(seen.Text(), "no");
  EXPECT_EQ(out.Drain(), "");
  EXPECT_EQ(res.status(), 404);
}

TEST(RequestLog, WriteFailureIsTheResult) {
  App app;
  // Opened for reading only, so write() fails with EBADF whatever the device is.
  int readOnly = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  RequestLoggerConfig config;
  config.output = readOnly;
  Error seen;
  bool handlerErrorSeenByLogger = false;
  app.Use([&seen](web::Handler next) -> web::Handler {
    return [&seen, next](Context& c) {
      seen = next(c);
      return seen;
    };
  });
  app.Use(NewRequestLogger(config));
  app.Add("GET", "/", [&](Context&) {
    handlerErrorSeenByLogger = true;
    return ErrNotFound();
  });
  FakeRequest req("GET", "/");
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  ::close(readOnly);
  EXPECT_TRUE(handlerErrorSeenByLogger);
  // The failed write takes the place of the handler's ErrNotFound in what the outer middleware
  // sees, and its text names the descriptor.
  EXPECT_EQ(seen.Text(), "write fd " + std::to_string(readOnly) + ": bad file descriptor");
  EXPECT_EQ(res.status(), 404);  // answered once, before the line
  EXPECT_EQ(res.writeCalls, 1);
}

TEST(RequestLog, BadFormatFailsConstruction) {
  RequestLoggerConfig config;
  // The placeholder is opened with ${ and has no closing brace, which the compilation must report.
  config.format = "{\"a\":\"${unterminated\"";
  Middleware m;
  Error err = NewRequestLogger(config, &m);
  EXPECT_FALSE(err.ok());
  // The output argument must stay empty on failure, so a caller cannot install a half-built logger
  // by mistake. The overload without an output argument throws for the same config.
  EXPECT_FALSE(static_cast<bool>(m));
  EXPECT_NE(err.Text().find("Cannot find end tag="), std::string::npos) << err.Text();
  EXPECT_THROW(NewRequestLogger(config), std::invalid_argument);
}

// A pseudo-terminal, to see when the status would be coloured.
struct Terminal {
  Terminal() {
    // A constructor cannot use the ASSERT macros, which return from the function, so a failure to
    // open the pair is recorded and the test goes on.
    EXPECT_TRUE(OpenPty(&master, &slave));
    ::fcntl(master.get(), F_SETFL, O_NONBLOCK);
  }
  // The master is non-blocking because the slave stays open in this struct: a blocking read would
  // wait for more output once the line has been taken.
  std::string Drain() const { return DrainFd(master.get()); }
  UniqueFd master, slave;
};

TEST(RequestLog, StatusNeverColouredWithTheDefaultOutput) {
  Terminal term;
  App app;
  // The logger's config keeps output at -1 here, so the lines follow the app's own logger to the
  // terminal. A JSON status has to stay a bare number, which an escape sequence would break.
  app.logger().SetOutput(term.slave.get());  // the default output: the logger's
  app.Use(NewRequestLogger());
  FakeRequest req("GET", "/");
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  std::string line = term.Drain();
  EXPECT_NE(line.find("\"status\":404,"), std::string::npos) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

TEST(RequestLog, StatusColouredOnlyForATerminalOutput) {
  // Depends on how the test is run, so it is read at run time and selects the expectation below.
  bool stdoutIsTerminal = ::isatty(1);
  Terminal term;
  App app;
  RequestLoggerConfig config;
  config.output = term.slave.get();
  config.format = "${status}\n";
  app.Use(NewRequestLogger(config));
  FakeRequest req("GET", "/");
  FakeResponse res;
  app.ServeHttp(req.get(), res);
  std::string line = term.Drain();
  // Colour needs both standard output and the configured output to be
  // terminals; a terminal may also turn "\n" into "\r\n".
  if (stdoutIsTerminal) {
    // The 12 bytes are 5 for the yellow sequence, 3 for 404 and 4 for the reset; cutting there
    // leaves out the line ending, which the terminal may have changed.
    EXPECT_EQ(line.substr(0, 12), "\x1b[33m404\x1b[0m") << line;
  } else {
    EXPECT_EQ(line.substr(0, 3), "404") << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

TEST(RequestLog, OneWholeLinePerRequestUnderConcurrency) {
  UniqueFd file = TempFile();
  ASSERT_TRUE(file.valid());
  // The descriptor is put into append mode, so each write lands at the current end of the file and
  // threads sharing it cannot overwrite one another. The rest is up to the logger: a line split
  // over two writes could have another thread's text in between.
  const int fd = file.get();
  ::fcntl(fd, F_SETFL, O_APPEND);
  App app;
  UseLogger(app, fd);
  app.Add("GET", "/", [](Context& c) { return c.Blob(200, "text/plain", "ok"); });

  constexpr int kThreads = 8;
  constexpr int kRequests = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&app, t] {
      // A long agent per thread: a torn or interleaved line would show.
      std::string agent =
          "agent-" + std::to_string(t) + "-" + std::string(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kRequests; ++i) {
        // Odd turns are GET and give 200, even turns are POST to a GET route and give 405, so
        // lines of different content and length compete.
        FakeRequest req(i % 2 ? "GET" : "POST", "/", {{"User-Agent", agent}});
        FakeResponse res;
        app.ServeHttp(req.get(), res);
      }
    });
  }
  // All writers must be finished before the file is read, or the count below would miss lines.
  for (auto& th : threads) th.join();

  const std::string all = ReadAll(fd);

  int lines = 0;
  int perThread[kThreads] = {};
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // The view includes the line feed, hence end + 1, because Read demands it at the end.
    std::string_view line(all.data() + start, end + 1 - start);
    std::map<std::string, std::string> m;
    ASSERT_TRUE(LineReader::Read(line, &m)) << line.substr(0, 200);
    const std::string& agent = m["user_agent"];
    // 3008 is "agent-" (6), one digit, "-" (1) and 3000 letters. The digit at index 6 names the
    // thread, which works for up to ten threads.
    ASSERT_EQ(agent.size(), 3008u);
    int t = agent[6] - '0';
    // Rebuilds the full agent from the digit, so one foreign byte among the 3000 is enough to
    // fail.
    ASSERT_EQ(agent,
              "agent-" + std::to_string(t) + "-" + std::string(3000, static_cast<char>('a' + t)));
    EXPECT_TRUE(m["status"] == "200" || m["status"] == "405") << m["status"];
    ++perThread[t];
    ++lines;
    start = end + 1;
  }
  // 8 threads with 300 requests make 2400 lines; the count per thread also rules out a lost line
  // being hidden by a doubled one of another thread.
  EXPECT_EQ(lines, kThreads * kRequests);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t], kRequests);
}

}  // namespace
}  // namespace porch::web
