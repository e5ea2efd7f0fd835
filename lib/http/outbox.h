// Outbox: the one owner of what leaves a connection, in order, and of the
// end of the exchange whose body it sends.
//
// First the bytes of its own buffer: the heads of answers, small bodies
// copied behind them (memory up to kMaxCopiedBody, one file range up to
// kMaxCopiedFile, read with pread), answers to pipelined requests gathered
// up. Then the body of the last answer where it lies, taken over from the
// response (Outgoing): memory extents sent with sendmsg, file ranges with
// sendfile, a body of parts asked for a batch at a time. The outbox raises
// the end of that exchange (ExchangeEnd) to its listeners exactly once:
// when the last extent is sent, when sending fails, or when the extents are
// dropped; an answer copied whole is ended when it is taken. The outbox
// knows nothing of the response: the connection has the response finish
// its head into buffer() and hands the outbox the body (TakeOver). Which body
// bytes count: those counted when written, for a body copied whole (for a
// small file, the bytes read), else the body bytes the socket took.
//
// Given its worker's FileRing, the outbox has a small file read behind its
// head, and closed, by the ring with the others of the loop round instead of
// with pread and close: the answer is then complete, and its exchange ended,
// only once the ring has run (co_await ReadFinished()). Until then nothing
// may touch the outbox.
//
// One per exchange; not thread-safe.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/http/file_ring.h"
#include "lib/http/io_status.h"
#include "lib/http/outgoing.h"
#include "lib/http/send_limits.h"

namespace porch::http {

class Outbox final : FileRing::Target {
 public:
  Outbox() = default;
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The buffer, for appending bytes to send: the head of an answer, or a
  // fixed answer. REQUIRES: !HasBody().
  std::string& buffer() { return buffer_; }
  // Bytes in the buffer not sent yet.
  size_t buffered() const { return buffer_.size() - bufferSent_; }

  // Takes over `body` (swapping: `body` is left with the storage of the
  // last one), to send after the bytes in the buffer: copied behind them
  // when small, else from where it lies. Returns true when the frame cannot
  // be completed and the connection must close after it (a small file that
  // ended before its range, or parts that fell short in their first batch).
  // With `ring`, a small file may be left to it to read: see reading().
  // REQUIRES: !HasBody().
  bool TakeOver(Outgoing& body, FileRing* ring = nullptr);

  // True while the ring has still to read the last answer's small file.
  bool reading() const { return reading_; }
  struct ReadAwaiter {
    bool await_ready() const noexcept { return !outbox.reading_; }
    void await_suspend(std::coroutine_handle<> self) noexcept { outbox.readWaiter_ = self; }
    // True when the file ended before its range: the connection must close
    // after the answer.
    bool await_resume() const noexcept { return outbox.readShort_; }
    Outbox& outbox;
  };
  // co_await ReadFinished(): resumes once the ring has read the file (at
  // once when nothing is being read).
  ReadAwaiter ReadFinished() { return ReadAwaiter{*this}; }

  // True while the last answer's body is not all sent.
  bool HasBody() const { return extentIndex_ < body_.extents.size() || body_.parts != nullptr; }
  bool HasOutput() const { return buffered() > 0 || HasBody(); }
  // True when what is held must leave before the next answer is made: a
  // body the next response would need the storage of, or a full buffer.
  bool FlushDue() const { return HasBody() || buffered() >= kFlushThreshold; }

  // Sends as much as the non-blocking socket `fd` takes. On kDone the
  // buffer is empty and the last answer's files are closed. `quietPipe`:
  // sendfile must not raise SIGPIPE (the process does not ignore it).
  IoStatus Send(int fd, bool quietPipe);

  // Drops what is not sent (ending the last answer's exchange first).
  void Clear();
  // Clear(), and gives up storage beyond `maxKept` bytes.
  void Trim(size_t maxKept);

 private:
  // Copies the body behind its head when it is small; returns true when
  // it did (or found nothing to send), or left a small file to `ring`
  // (reading_), false when it is sent from where it lies. Sets *close when
  // a small file ended before its range.
  bool CopyBody(bool* close, FileRing* ring);
  // Hands the read of the file extent, `want` bytes at `at` of the buffer,
  // and the close of its file to `ring`; false when the ring cannot take it.
  bool LeaveToRing(FileRing* ring, size_t at, size_t want);
  // The small file's bytes are in: `got` of the `want` at `at`.
  void FileCopied(size_t at, size_t want, size_t got, bool* close);
  void ReadDone(int32_t result, bool resume) override;
  // Replaces the sent extents with the next batch of the parts; false when
  // the parts do not add up to their length (the frame cannot be completed).
  bool NextBatch();
  // One sendfile of the file extent next, up to kMaxSendfileBytes.
  IoStatus SendFromFile(int fd, bool quietPipe);
  // Marks `sent` bytes as gone: the buffer's first, then the extents'.
  void Advance(size_t sent);
  void Reset();

  std::string buffer_;
  size_t bufferSent_ = 0;
  Outgoing body_;  // the last answer's, until it is sent
  size_t extentIndex_ = 0;
  int64_t extentSent_ = 0;  // bytes of body_.extents[extentIndex_] sent
  // A small file the ring reads into the buffer: where, how much.
  bool reading_ = false;
  bool readShort_ = false;
  size_t readAt_ = 0;
  size_t readWant_ = 0;
  std::coroutine_handle<> readWaiter_;
};

}  // namespace porch::http
