/*
 * Wraps a response's start, its framing and the sending of its outbox as three calls made in that
 * order, with the engine's send status mapped to SendStep.
 */
#include "lib/http/testing/engine.h"

namespace porch::http::testing {

void StartResponse(const ParsedHead& head, ServerResponse& response) {
  const Request& request = head.request;
  bool keepAlive = head.keepAlive && !head.closeAfter && request.major == 1;
  response.Start(request.major == 1 && request.minor == 0, request.method == "HEAD", keepAlive);
}

bool FinishInto(ServerResponse& response, Outbox& outbox) {
  bool close = response.Finish(outbox.buffer());
  // TakeOver stands left of the || so that it runs even when close is already true.
  return outbox.TakeOver(response.outgoing()) || close;
}

SendStep SendSome(Outbox& outbox, int fd) {
  switch (outbox.Send(fd, /*quietPipe=*/true)) {
    case IoStatus::kDone:
      return SendStep::kDone;
    case IoStatus::kYield:
      return SendStep::kMore;
    case IoStatus::kAgain:
      return SendStep::kBlocked;
    case IoStatus::kClosed:
      break;
  }
  return SendStep::kFailed;
}

}  // namespace porch::http::testing
