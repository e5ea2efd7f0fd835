/*
 * Runs a request through the server's parser, response and outbox, with a local socket pair as the
 * connection. The constructor parses the head and opens the pair, Run calls the handler and frames
 * the answer, and the sending methods move bytes that ReadPeer gathers into wire_. Sending needs a
 * Run first, and Drop clears the outbox, which ends an exchange that is still open.
 */
#include "lib/http/testing/wire_exchange.h"

#include <sys/socket.h>

#include "lib/base/ascii.h"
#include "lib/http/testing/engine.h"

namespace porch::http::testing {
namespace {

// The send buffer of the connection's end: small, so that a large body
// leaves in many steps and a peer that stops reading stops it half-way.
constexpr int kSendBuffer = 16 * 1024;
// A bound on the steps of one send, so that a fault loops no test forever.
constexpr int kMaxSteps = 1 << 20;

}  // namespace

std::string RequestHead(std::string_view method, std::string_view target, const Fields& fields,
                        std::string_view proto) {
  std::string head;
  head.append(method).append(" ").append(target).append(" ").append(proto).append("\r\n");
  bool host = false;
  for (const auto& [name, value] : fields) {
    head.append(name).append(": ").append(value).append("\r\n");
    host = host || AsciiEqualFold(name, "host");
  }
  if (!host && proto == "HTTP/1.1") head += "Host: example.test\r\n";
  head += "\r\n";
  return head;
}

WireExchange::WireExchange(RawHead head, std::string_view peer)
    : buffer_(std::move(head.text)), peerText_(peer) {
  status_ = parser_.Parse(buffer_, buffer_.size(), &head_, &rejection_);
  head_.request.peer = peerText_;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
    sender_.Reset(fds[0]);
    peer_.Reset(fds[1]);
    ::setsockopt(sender_.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  }
}

WireExchange::WireExchange(std::string_view method, std::string_view target, const Fields& fields,
                           std::string_view peer, std::string_view proto)
    : WireExchange(RawHead{RequestHead(method, target, fields, proto)}, peer) {}

WireExchange::~WireExchange() { Drop(); }

WireExchange& WireExchange::Run(Handler& handler) {
  return Run(
      [&handler](Request& request, Response& response) { handler.ServeHttp(request, response); });
}

WireExchange& WireExchange::Run(const std::function<void(Request&, Response&)>& handler) {
  // Drop comes before the resets, because clearing the last run's outbox can call ExchangeEnded,
  // which would set ended_ again.
  Drop();
  ran_ = true;
  ended_ = false;
  wire_ = WireResponse();
  StartResponse(head_, response_);
  handler(head_.request, response_);
  // Taken before FinishInto, so that a status written by finishing does not count as the
  // handler's.
  handlerWroteHeader_ = response_.wroteHeader();
  response_.WhenEnded(*this);
  close_ = FinishInto(response_, outbox_);
  return *this;
}

void WireExchange::ExchangeEnded(const ExchangeEnd& end) {
  ended_ = true;
  end_ = end;
}

void WireExchange::ReadPeer() {
  if (!peer_.valid()) return;
  // Starts from the bytes already read and parses the whole answer again, so a head or chunk split
  // between two reads needs no saved state.
  std::string got = wire_.bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(peer_.get(), buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
  wire_ = ReadWireResponse(std::move(got), head_.request.method == "HEAD");
}

const WireResponse& WireExchange::SendAll() {
  for (int i = 0; i < kMaxSteps && outbox_.HasOutput(); ++i) {
    SendStep step = SendSome(outbox_, sender_.get());
    // Reading after each step makes room in the socket, so kBlocked does not end the loop.
    ReadPeer();
    if (step == SendStep::kDone || step == SendStep::kFailed) break;
  }
  ReadPeer();
  return wire_;
}

bool WireExchange::SendUntilBlocked() {
  SendStep step = SendStep::kMore;
  for (int i = 0; i < kMaxSteps && step == SendStep::kMore; ++i) {
    // Nothing is read inside the loop, so that the socket can fill up.
    step = SendSome(outbox_, sender_.get());
  }
  ReadPeer();
  return step == SendStep::kBlocked;
}

void WireExchange::PeerLeaves() {
  // What already arrived is read before the peer's end closes, since after that ReadPeer returns
  // at once.
  ReadPeer();
  peer_.Reset();
  for (int i = 0; i < kMaxSteps && outbox_.HasOutput(); ++i) {
    SendStep step = SendSome(outbox_, sender_.get());
    if (step == SendStep::kDone || step == SendStep::kFailed) break;
  }
  Drop();
}

void WireExchange::Drop() {
  // A connection that ends clears its outbox, which ends the exchange.
  if (ran_) outbox_.Clear();
}

}  // namespace porch::http::testing
