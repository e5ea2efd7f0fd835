#include "lib/mime/line_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <system_error>

namespace porch::mime {
namespace {

// One line plus its "\n" fits, so a line of exactly kMaxLine bytes is read.
constexpr size_t kBufferSize = LineReader::kMaxLine + 1;

}  // namespace

int OpenReadOnly(const char* path) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsTransient(const Error& error) {
  const SystemFailure* failure = error.As<SystemFailure>();
  if (failure == nullptr) return false;
  switch (failure->err()) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
      return true;
    default:
      return false;
  }
}

Error LineReader::Open(const char* path, OpenFile open) {
  int fd = open(path);
  if (fd < 0) {
    int err = errno;
    return Error::Of(
        std::make_shared<SystemFailure>(std::string("open ") + path + ": " +
                                            std::error_code(err, std::generic_category()).message(),
                                        err));
  }
  fd_.Reset(fd);
  buf_ = std::make_unique<char[]>(kBufferSize);
  begin_ = end_ = 0;
  eof_ = false;
  return Error();
}

// Moves the unconsumed bytes to the front and reads more after them. Returns
// false with *error set on a read error; sets eof_ at the end of the file.
bool LineReader::Fill(Error* error) {
  if (begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  ssize_t n;
  do {
    n = ::read(fd_.get(), buf_.get() + end_, kBufferSize - end_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int err = errno;
    *error = Error::Of(std::make_shared<SystemFailure>(
        "read: " + std::error_code(err, std::generic_category()).message(), err));
    return false;
  }
  if (n == 0) eof_ = true;
  end_ += static_cast<size_t>(n);
  return true;
}

bool LineReader::Next(std::string_view* line, Error* error) {
  *error = Error();
  if (!fd_.valid()) return false;
  size_t scanned = begin_;
  for (;;) {
    const char* start = buf_.get() + begin_;
    const void* nl = std::memchr(buf_.get() + scanned, '\n', end_ - scanned);
    if (nl != nullptr) {
      size_t len = static_cast<const char*>(nl) - start;
      begin_ += len + 1;  // the buffer holds at most kMaxLine bytes before a "\n"
      if (len > 0 && start[len - 1] == '\r') --len;
      *line = std::string_view(start, len);
      return true;
    }
    if (eof_) {
      if (begin_ == end_) return false;
      size_t len = end_ - begin_;
      begin_ = end_;
      if (len > 0 && start[len - 1] == '\r') --len;
      *line = std::string_view(start, len);
      return true;
    }
    if (end_ - begin_ >= kBufferSize) break;
    scanned = end_ - begin_;  // offset after Fill moves the data to the front
    if (!Fill(error)) {
      fd_.Reset();
      return false;
    }
    scanned += begin_;
  }
  *error = Error::Plain("line longer than " + std::to_string(kMaxLine) + " bytes");
  fd_.Reset();
  return false;
}

}  // namespace porch::mime
