// WireExchange: one request run through the server's own pieces, for tests
// of handlers. The request head is parsed by the server's parser, the
// handler writes to the server's response, the answer is framed into the
// connection's outbox and sent through a local socket pair, and the test
// reads what a client would: the exact bytes, and the end of the exchange
// (ExchangeEnd) as the connection raises it. Only the world around the
// connection is played by the test: the peer, which reads everything, stops
// reading, or goes away.
//
// One exchange per object. Views of the request stay valid while it lives.
// Destroying it drops what was not sent, as a closing connection does, so
// every listener is told. For tests and benchmarks only; not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/fd.h"
#include "lib/http/handler.h"
#include "lib/http/outbox.h"
#include "lib/http/parser.h"
#include "lib/http/server_response.h"
#include "lib/http/testing/wire_response.h"

namespace porch::http::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A request head as a client sends it: the request line, `fields` in order
// and the empty line. An HTTP/1.1 request without a Host field gets
// "Host: example.test", which the server requires.
std::string RequestHead(std::string_view method, std::string_view target, const Fields& fields = {},
                        std::string_view proto = "HTTP/1.1");

// A request head as sent, whole ("GET / HTTP/1.1\r\nHost: h\r\n\r\n").
struct RawHead {
  std::string text;
};

inline constexpr std::string_view kTestPeer = "127.0.0.1:50123";

class WireExchange final : private ExchangeListener {
 public:
  // Parses `head` as a connection from `peer` would.
  explicit WireExchange(RawHead head, std::string_view peer = kTestPeer);
  // Parses RequestHead(method, target, fields, proto) from `peer`.
  WireExchange(std::string_view method, std::string_view target, const Fields& fields = {},
               std::string_view peer = kTestPeer, std::string_view proto = "HTTP/1.1");
  ~WireExchange();
  WireExchange(const WireExchange&) = delete;
  WireExchange& operator=(const WireExchange&) = delete;

  // The parser took the head; otherwise rejection() says how it answers.
  bool parsed() const { return status_ == HeadStatus::kComplete; }
  Rejection rejection() const { return rejection_; }
  Request& request() { return head_.request; }

  // Calls `handler` as the connection does and frames its answer into the
  // outbox. Run again, it first drops what the last run left unsent and
  // answers the same request anew (benchmarks). REQUIRES: parsed().
  WireExchange& Run(Handler& handler);
  WireExchange& Run(const std::function<void(Request&, Response&)>& handler);

  // Whether the handler had written the status when it returned.
  bool handlerWroteHeader() const { return handlerWroteHeader_; }
  // The connection closes after this answer.
  bool closeAfter() const { return close_; }

  // The peer reads everything; returns the answer as it read it.
  const WireResponse& SendAll();
  // The connection sends while the peer reads nothing, until the socket
  // takes no more (a large body goes only partly), then the peer reads what
  // arrived. Returns false when everything went.
  bool SendUntilBlocked();
  // The peer goes away: the connection's next send fails and the exchange
  // ends with what the socket took.
  void PeerLeaves();
  // The connection ends here and drops what it did not send.
  void Drop();

  // The exchange has ended, and how.
  bool ended() const { return ended_; }
  const ExchangeEnd& end() const { return end_; }
  // What the peer read so far.
  const WireResponse& wire() const { return wire_; }

 private:
  void ExchangeEnded(const ExchangeEnd& end) override;
  // Reads what the peer can read now into the wire.
  void ReadPeer();

  std::string buffer_;
  RequestParser parser_;
  ParsedHead head_;
  HeadStatus status_ = HeadStatus::kIncomplete;
  Rejection rejection_ = Rejection::kNone;
  std::string peerText_;
  ServerResponse response_;
  Outbox outbox_;
  UniqueFd sender_;
  UniqueFd peer_;
  bool ran_ = false;
  bool handlerWroteHeader_ = false;
  bool close_ = false;
  bool ended_ = false;
  ExchangeEnd end_;
  WireResponse wire_;
};

}  // namespace porch::http::testing
