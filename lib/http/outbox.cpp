#include "lib/http/outbox.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "lib/http/send_limits.h"

namespace porch::http {
namespace {

constexpr std::string_view kLastChunk = "\r\n0\r\n\r\n";

Extent LastChunk() {
  Extent last;
  last.kind = Extent::Kind::kFraming;
  last.data = kLastChunk.data();
  last.length = static_cast<int64_t>(kLastChunk.size());
  return last;
}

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

bool Outbox::TakeOver(Outgoing& body, FileRing* ring) {
  bool close = false;
  std::swap(body_, body);
  extentIndex_ = 0;
  extentSent_ = 0;
  readShort_ = false;
  if (CopyBody(&close, ring)) {
    if (reading_) return false;
    body_.record.Raise();
    body_.Clear();
    return close;
  }
  body_.record.CountOnlySent();
  if (body_.parts != nullptr) {
    // The first batch now; a body of parts that cannot fill its length
    // stops here, and the frame stays short.
    if (!NextBatch()) {
      body_.parts.reset();
      close = true;
    }
  } else if (body_.chunked) {
    body_.extents.push_back(LastChunk());
  }
  return close;
}

bool Outbox::CopyBody(bool* close, FileRing* ring) {
  if (!body_.HasBody()) return true;
  if (body_.parts != nullptr) return false;
  std::vector<Extent>& extents = body_.extents;
  bool memoryOnly = std::all_of(extents.begin(), extents.end(),
                                [](const Extent& c) { return c.kind == Extent::Kind::kMemory; });
  if (memoryOnly && body_.memory.size() <= kMaxCopiedBody) {
    for (const Extent& c : extents) {
      buffer_.append(body_.memory, static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
    }
  } else if (extents.size() == 1 && extents[0].kind == Extent::Kind::kFile &&
             extents[0].length <= static_cast<int64_t>(kMaxCopiedFile)) {
    // A small file leaves with its head in one sendmsg. A file that shrank
    // since its size was taken leaves the frame short: the connection
    // closes after it, as when sendfile meets the end early, and only the
    // bytes read count.
    size_t at = buffer_.size();
    size_t want = static_cast<size_t>(extents[0].length);
    buffer_.resize(at + want);
    if (ring != nullptr && LeaveToRing(ring, at, want)) return true;
    FileCopied(at, want, ReadAt(extents[0].fd, buffer_.data() + at, want, extents[0].offset),
               close);
    return true;
  } else {
    return false;
  }
  if (body_.chunked) buffer_ += kLastChunk;
  return true;
}

void Outbox::FileCopied(size_t at, size_t want, size_t got, bool* close) {
  buffer_.resize(at + got);
  if (got < want) {
    body_.record.Withdraw(static_cast<int64_t>(want - got));
    *close = true;
  } else if (body_.chunked) {
    buffer_ += kLastChunk;
  }
}

bool Outbox::LeaveToRing(FileRing* ring, size_t at, size_t want) {
  // The ring closes the file: it must be the response's own to give.
  const Extent& extent = body_.extents[0];
  auto owned = std::find_if(body_.files.begin(), body_.files.end(),
                            [&](const UniqueFd& f) { return f.get() == extent.fd; });
  if (owned == body_.files.end()) return false;
  if (!ring->ReadAndClose(extent.fd, buffer_.data() + at, static_cast<uint32_t>(want),
                          extent.offset, this)) {
    return false;
  }
  owned->Release();
  reading_ = true;
  readAt_ = at;
  readWant_ = want;
  return true;
}

void Outbox::ReadDone(int32_t result, bool resume) {
  size_t got = result > 0 ? std::min(static_cast<size_t>(result), readWant_) : 0;
  bool close = false;
  FileCopied(readAt_, readWant_, got, &close);
  readShort_ = close;
  reading_ = false;
  body_.record.Raise();
  body_.Clear();
  // The waiter may end the exchange and give this outbox up: nothing here
  // is touched after it runs.
  std::coroutine_handle<> waiter = std::exchange(readWaiter_, {});
  if (resume && waiter) waiter.resume();
}

bool Outbox::NextBatch() {
  body_.extents.clear();
  body_.memory.clear();
  extentIndex_ = 0;
  extentSent_ = 0;
  int64_t offset = 0;
  int64_t length = 0;
  size_t count = 0;
  bool ended = false;
  while (count < kPartsPerBatch && body_.memory.size() < kMaxBatchText) {
    size_t start = body_.memory.size();
    if (!body_.parts->Next(body_.memory, &offset, &length)) {
      ended = true;
      break;
    }
    size_t textLength = body_.memory.size() - start;
    if (static_cast<int64_t>(textLength) + length > body_.partsLength) {
      body_.memory.resize(start);
      return false;  // the whole parts before it still go out
    }
    body_.partsLength -= static_cast<int64_t>(textLength) + length;
    if (textLength > 0) {
      Extent text;
      text.offset = static_cast<int64_t>(start);
      text.length = static_cast<int64_t>(textLength);
      body_.extents.push_back(text);
    }
    if (length > 0) {
      Extent file;
      file.kind = Extent::Kind::kFile;
      file.fd = body_.partsFd;
      file.offset = offset;
      file.length = length;
      body_.extents.push_back(file);
    }
    ++count;
  }
  if (ended || body_.partsLength == 0) {
    if (body_.partsLength != 0) return false;
    // Parts that owe nothing more may still hold empty ones: dropped.
    body_.parts.reset();
    if (body_.chunked) body_.extents.push_back(LastChunk());
  }
  return true;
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
    const Extent& extent = body_.extents[extentIndex_];
    int64_t take = std::min(extent.length - extentSent_, static_cast<int64_t>(sent));
    if (extent.kind != Extent::Kind::kFraming) body_.record.Accept(take);
    sent -= static_cast<size_t>(take);
    extentSent_ += take;
    if (extentSent_ == extent.length) {
      ++extentIndex_;
      extentSent_ = 0;
    }
  }
}

IoStatus Outbox::SendFromFile(int fd, bool quietPipe) {
  const Extent& extent = body_.extents[extentIndex_];
  off_t offset = extent.offset + extentSent_;
  size_t length = static_cast<size_t>(extent.length - extentSent_);
  if (length > kMaxSendfileBytes) length = kMaxSendfileBytes;
  for (;;) {
    ssize_t n = quietPipe ? SendFileQuietly(fd, extent.fd, &offset, length)
                          : sendfile(fd, extent.fd, &offset, length);
    if (n > 0) {
      body_.record.Accept(n);
      extentSent_ += n;
      if (extentSent_ == extent.length) {
        ++extentIndex_;
        extentSent_ = 0;
      } else if (static_cast<size_t>(n) == kMaxSendfileBytes) {
        return IoStatus::kYield;
      }
      return IoStatus::kDone;
    }
    // The file ended before the range the head announced: the frame cannot
    // be completed, so the connection ends.
    if (n == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::kAgain;
    return IoStatus::kClosed;
  }
}

IoStatus Outbox::Send(int fd, bool quietPipe) {
  for (;;) {
    iovec iov[kMaxIov];
    int count = 0;
    size_t left = buffer_.size() - bufferSent_;
    if (left > 0) iov[count++] = iovec{buffer_.data() + bufferSent_, left};
    const std::vector<Extent>& extents = body_.extents;
    size_t i = extentIndex_;
    if (count == 0 && i < extents.size() && extents[i].kind == Extent::Kind::kFile) {
      IoStatus status = SendFromFile(fd, quietPipe);
      if (status == IoStatus::kClosed) body_.record.Raise();
      if (status != IoStatus::kDone) return status;
      continue;
    }
    int64_t skip = extentSent_;
    for (; count < kMaxIov && i < extents.size() && extents[i].kind != Extent::Kind::kFile; ++i) {
      const char* data = extents[i].kind == Extent::Kind::kMemory
                             ? body_.memory.data() + extents[i].offset
                             : extents[i].data;
      iov[count++] =
          iovec{const_cast<char*>(data) + skip, static_cast<size_t>(extents[i].length - skip)};
      skip = 0;
    }
    if (count == 0 && body_.parts != nullptr) {
      if (!NextBatch()) {
        body_.record.Raise();
        return IoStatus::kClosed;
      }
      continue;
    }
    if (count == 0) {
      // Everything is out: the storage is free for the next answers.
      body_.record.Raise();
      Reset();
      return IoStatus::kDone;
    }
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    // A file range next: let the head leave in the same segment as its data.
    int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
    if (i < extents.size() && extents[i].kind == Extent::Kind::kFile) flags |= MSG_MORE;
    ssize_t n = ::sendmsg(fd, &msg, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return IoStatus::kAgain;
      body_.record.Raise();
      return IoStatus::kClosed;
    }
    Advance(static_cast<size_t>(n));
  }
}

void Outbox::Reset() {
  buffer_.clear();
  bufferSent_ = 0;
  body_.Clear();
  extentIndex_ = 0;
  extentSent_ = 0;
}

void Outbox::Clear() {
  body_.record.Raise();
  Reset();
}

void Outbox::Trim(size_t maxKept) {
  Clear();
  if (buffer_.capacity() > maxKept) std::string().swap(buffer_);
  if (body_.memory.capacity() > maxKept) std::string().swap(body_.memory);
}

}  // namespace porch::http
