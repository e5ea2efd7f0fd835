// The steps of a connection's exchange that a test drives by hand: start
// the response for a parsed request, frame it into the outbox once the
// handler has returned, and move bytes from the outbox to a socket. The
// only place the test library touches the engine's internals, so that a
// change to how a connection hands its answer to the outbox is made here
// alone. For tests only; not thread-safe.
#pragma once

#include "lib/http/outbox.h"
#include "lib/http/parser.h"
#include "lib/http/server_response.h"

namespace porch::http::testing {

// What one step of sending did.
enum class SendStep {
  kDone,     // nothing is left to send
  kMore,     // a large piece went: call again
  kBlocked,  // the socket takes no more now
  kFailed,   // the connection must end
};

// Starts `response` for `head` as a connection does: the version, HEAD, and
// whether the connection may stay open after the answer.
void StartResponse(const ParsedHead& head, ServerResponse& response);

// Frames `response` into `outbox` after the handler returned and hands the
// body over to it. Returns true when the connection closes after it.
bool FinishInto(ServerResponse& response, Outbox& outbox);

// Sends what `fd` takes of what `outbox` holds.
SendStep SendSome(Outbox& outbox, int fd);

}  // namespace porch::http::testing
