#include "lib/http/outbox.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace porch::http {
namespace {

constexpr int kMaxIov = 64;
// A large file goes out this much per sendfile; a chunk the socket takes
// whole ends the connection's turn (TurnEnded), so that one large answer
// does not hold up the other connections of the thread.
constexpr size_t kMaxSendfileChunk = 256 * 1024;

// sendfile(2) with SIGPIPE held back, for processes that do not ignore it:
// a peer that reset the connection must not end the process.
ssize_t SendFileQuietly(int out, int in, off_t* offset, size_t length) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n = sendfile(out, in, offset, length);
  int err = errno;
  if (n < 0 && err == EPIPE) {
    timespec zero = {0, 0};
    sigtimedwait(&pipe, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

}  // namespace

void Outbox::Answer(ServerResponse& response, bool* close) {
  pieces_ = response.Finish(buffer_, close);
  pieceIndex_ = 0;
  pieceSent_ = 0;
  bodySent_ = 0;
  response_ = &response;
  reportDue_ = true;
  if (!HasPieces()) Report();
}

bool Outbox::HasPieces() const {
  return pieceIndex_ < pieces_.size() || (response_ != nullptr && response_->HasMorePieces());
}

void Outbox::Report() {
  if (!reportDue_) return;
  reportDue_ = false;
  response_->ReportSent(bodySent_);
}

void Outbox::Advance(size_t sent) {
  size_t left = buffer_.size() - bufferSent_;
  if (sent <= left) {
    bufferSent_ += sent;
    return;
  }
  bufferSent_ = buffer_.size();
  sent -= left;
  while (sent > 0) {
    const ServerResponse::Piece& piece = pieces_[pieceIndex_];
    int64_t take = std::min(piece.length - pieceSent_, static_cast<int64_t>(sent));
    if (!piece.framing) bodySent_ += take;
    sent -= static_cast<size_t>(take);
    pieceSent_ += take;
    if (pieceSent_ == piece.length) {
      ++pieceIndex_;
      pieceSent_ = 0;
    }
  }
}

Outbox::Status Outbox::SendFilePiece(int fd, bool quietPipe) {
  const ServerResponse::Piece& piece = pieces_[pieceIndex_];
  off_t offset = piece.offset + pieceSent_;
  size_t length = static_cast<size_t>(piece.length - pieceSent_);
  if (length > kMaxSendfileChunk) length = kMaxSendfileChunk;
  for (;;) {
    ssize_t n = quietPipe ? SendFileQuietly(fd, piece.fd, &offset, length)
                          : sendfile(fd, piece.fd, &offset, length);
    if (n > 0) {
      bodySent_ += n;
      pieceSent_ += n;
      if (pieceSent_ == piece.length) {
        ++pieceIndex_;
        pieceSent_ = 0;
      } else if (static_cast<size_t>(n) == kMaxSendfileChunk) {
        turnEnded_ = true;
        return Status::kAgain;
      }
      return Status::kDone;
    }
    // The file ended before the range the head announced: the frame cannot
    // be completed, so the connection ends.
    if (n == 0) return Status::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::kAgain;
    return Status::kClosed;
  }
}

Outbox::Status Outbox::Send(int fd, bool quietPipe) {
  turnEnded_ = false;
  for (;;) {
    iovec iov[kMaxIov];
    int count = 0;
    size_t left = buffer_.size() - bufferSent_;
    if (left > 0) iov[count++] = iovec{buffer_.data() + bufferSent_, left};
    size_t i = pieceIndex_;
    int64_t skip = pieceSent_;
    if (count == 0 && i < pieces_.size() && pieces_[i].data == nullptr) {
      Status status = SendFilePiece(fd, quietPipe);
      if (status == Status::kClosed) Report();
      if (status != Status::kDone) return status;
      continue;
    }
    for (; count < kMaxIov && i < pieces_.size() && pieces_[i].data != nullptr; ++i) {
      iov[count++] = iovec{const_cast<char*>(pieces_[i].data) + skip,
                           static_cast<size_t>(pieces_[i].length - skip)};
      skip = 0;
    }
    if (count == 0 && response_ != nullptr && response_->HasMorePieces()) {
      // The last answer's body comes in batches: the next one.
      pieceIndex_ = 0;
      pieceSent_ = 0;
      if (!response_->MorePieces(&pieces_)) {
        Report();
        return Status::kClosed;
      }
      continue;
    }
    if (count == 0) {
      // Everything is out: the buffers are free for the next answers.
      Report();
      if (response_ != nullptr) response_->Clear();
      Reset();
      return Status::kDone;
    }
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    // A file range next: let the head leave in the same segment as its data.
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    if (i < pieces_.size() && pieces_[i].data == nullptr) flags |= MSG_MORE;
    ssize_t n = ::sendmsg(fd, &msg, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::kAgain;
      Report();
      return Status::kClosed;
    }
    Advance(static_cast<size_t>(n));
  }
}

void Outbox::Reset() {
  buffer_.clear();
  bufferSent_ = 0;
  response_ = nullptr;
  reportDue_ = false;
  pieces_ = {};
  pieceIndex_ = 0;
  pieceSent_ = 0;
  bodySent_ = 0;
}

void Outbox::Clear() {
  Report();
  Reset();
}

void Outbox::Trim(size_t maxKept) {
  Clear();
  if (buffer_.capacity() > maxKept) std::string().swap(buffer_);
}

}  // namespace porch::http
