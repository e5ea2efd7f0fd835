// The sizes that shape how an answer leaves a connection, in one place.
// Each says why it has its value; bench/README.md has the measurements.
#pragma once

#include <cstddef>
#include <cstdint>

namespace porch::http {

// A body of at most this many bytes gets a Content-Length of the server's
// own; a longer one without the handler's is chunked (HTTP/1.1) or ends
// with the connection (HTTP/1.0). Small enough that framing never waits on
// a large body, large enough for every error body and most pages.
inline constexpr int64_t kMaxBufferedLength = 2048;

// A body held in memory of at most this size is copied behind its head, so
// that an answer, and the answers to pipelined requests, leave in one
// sendmsg; a larger one is sent from where it lies.
inline constexpr size_t kMaxCopiedBody = 16 * 1024;

// A body that is one file range of at most this size is read behind its head
// (pread) and leaves in the same sendmsg: one call instead of sendmsg and
// sendfile, which at this size costs more than the copy. Longer ranges go
// with sendfile.
inline constexpr size_t kMaxCopiedFile = 16 * 1024;

// A body written in parts (multipart/byteranges) is asked for this many
// parts at a time, holding at most this many bytes of their texts, so that
// thousands of ranges never sit in memory at once.
inline constexpr size_t kPartsPerBatch = 32;
inline constexpr size_t kMaxBatchText = 16 * 1024;

// Answers to pipelined requests gather in the output buffer up to this
// size before they are sent, bounding what one connection buffers.
inline constexpr size_t kFlushThreshold = 64 * 1024;

// An output buffer that grew past this for one large answer is given back
// when its exchange is, rather than kept for the next one.
inline constexpr size_t kMaxKeptOutput = 64 * 1024;

// Most iovecs per sendmsg: the output buffer and the memory extents that
// follow it; more would only be walked for bytes the socket cannot take.
inline constexpr int kMaxIov = 64;

// A large file goes out at most this much per sendfile; a call the socket takes
// whole ends the connection's turn, so that one large answer does not hold
// up the other connections of its thread.
inline constexpr size_t kMaxSendfileBytes = 256 * 1024;

}  // namespace porch::http
