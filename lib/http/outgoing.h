// Outgoing: what a finished response hands its connection's outbox to send,
// and Extent, one run of its bytes.
//
// A body is a list of extents in order: bytes in memory, a range of a file,
// or the framing around them (the last chunk of a chunked body, which holds
// no body bytes). A body written in parts is a generator (BodyParts) that
// the outbox asks for extents only as it sends them. The Outgoing owns the
// memory the extents point into and the files they read from, and names
// whom to tell when the exchange ends. The ServerResponse fills one, the
// Outbox takes it over whole (swapping, so both keep their storage for the
// next answer): the two meet only here. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/fd.h"
#include "lib/http/exchange_record.h"
#include "lib/http/response.h"

namespace porch::http {

struct Extent {
  enum class Kind : uint8_t {
    kMemory,   // `length` bytes at `offset` of Outgoing::memory
    kFile,     // `length` bytes at `offset` of the file `fd`
    kFraming,  // `length` bytes at `data`, none of them body bytes
  };
  Kind kind = Kind::kMemory;
  int fd = -1;
  const char* data = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
};

struct Outgoing {
  std::string memory;
  std::vector<Extent> extents;
  std::vector<UniqueFd> files;
  // Extents still to be made after `extents`: `partsLength` bytes of parts
  // whose file ranges are of `partsFd`; the last chunk follows them when
  // `chunked`.
  std::unique_ptr<BodyParts> parts;
  int partsFd = -1;
  int64_t partsLength = 0;
  bool chunked = false;

  // The end of the exchange, raised once the extents are sent or dropped.
  ExchangeRecord record;

  bool HasBody() const { return !extents.empty() || parts != nullptr; }
  // Forgets the body and the listeners and closes the files, keeping storage.
  void Clear() {
    memory.clear();
    extents.clear();
    files.clear();
    parts.reset();
    partsFd = -1;
    partsLength = 0;
    chunked = false;
    record.Clear();
  }
};

}  // namespace porch::http
