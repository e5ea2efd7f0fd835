// Outbox: what a connection still has to send, in order. First the bytes of
// its own buffer (the heads of answers, small bodies copied behind them,
// answers to pipelined requests gathered up), then the pieces of the last
// answer that were not copied: memory the response holds, sent with
// sendmsg, and file ranges, sent with sendfile.
//
// The pieces belong to the ServerResponse that made them and stay valid only
// until it is started again. So the last answer's pieces are sent in full
// (HasPieces() false) or dropped (Clear) before the next handler runs; and
// nothing is buffered behind them meanwhile. The outbox reports to that
// response, exactly once per Answer, how many of the pieces' body bytes the
// socket took (ServerResponse::ReportSent): when the last piece is sent, when
// sending fails, or when the pieces are dropped. An answer without pieces is
// reported at once: its body is all in the buffer.
//
// One per exchange; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/http/server_response.h"

namespace porch::http {

class Outbox {
 public:
  enum class Status {
    kDone,    // nothing is left to send
    kAgain,   // the socket takes no more now
    kClosed,  // the peer went away, the connection failed, or the answer
              // cannot be completed: the connection must end
  };

  Outbox() = default;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The buffer, for appending bytes to send. REQUIRES: !HasPieces().
  std::string& buffer() { return buffer_; }
  // Bytes in the buffer not sent yet.
  size_t buffered() const { return buffer_.size() - bufferSent_; }

  // Frames `response` (ServerResponse::Finish) into the buffer and takes the
  // pieces it leaves; *close as Finish sets it. REQUIRES: !HasPieces().
  void Answer(ServerResponse& response, bool* close);

  // True while the last answer has pieces not sent yet.
  bool HasPieces() const;
  bool HasOutput() const { return buffered() > 0 || HasPieces(); }

  // Sends as much as the non-blocking socket `fd` takes. On kDone the
  // buffer is empty and the last answer's files are closed. `quietPipe`:
  // sendfile must not raise SIGPIPE (the process does not ignore it).
  Status Send(int fd, bool quietPipe);
  // After Send returned kAgain: true when the socket may well take more,
  // but a whole chunk of a large file went out in this call, so the
  // connection lets the others of its thread send before it goes on
  // (instead of waiting for the socket).
  bool TurnEnded() const { return turnEnded_; }

  // Drops what is not sent (reporting the last answer's pieces first).
  void Clear();
  // Clear(), and gives up buffer storage beyond `maxKept` bytes.
  void Trim(size_t maxKept);

 private:
  Status SendFilePiece(int fd, bool quietPipe);
  // Marks `sent` bytes as gone: the buffer's first, then the pieces'.
  void Advance(size_t sent);
  // Reports the last answer's pieces to its response, once.
  void Report();
  void Reset();

  std::string buffer_;
  size_t bufferSent_ = 0;
  ServerResponse* response_ = nullptr;  // the last answer, until it is sent
  bool reportDue_ = false;
  std::span<const ServerResponse::Piece> pieces_;
  size_t pieceIndex_ = 0;
  int64_t pieceSent_ = 0;  // bytes of pieces_[pieceIndex_] sent
  int64_t bodySent_ = 0;   // body bytes of the pieces sent
  bool turnEnded_ = false;
};

}  // namespace porch::http
