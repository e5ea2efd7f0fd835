#include "lib/http/worker.h"

#include <algorithm>

namespace porch::http {
namespace {

constexpr size_t kReadBufferSize = 8192;
// Free exchanges a worker keeps for the next busy connections.
constexpr size_t kKeptExchanges = 256;

}  // namespace

Worker::Worker(const ServerConfig& config, bool sigpipeIgnored, HeadMemory& headMemory)
    : config(config),
      maxBuffer(config.maxHeaderBytes + 4096 + 1),
      sigpipeIgnored(sigpipeIgnored),
      pool(std::min(kReadBufferSize, config.maxHeaderBytes + 4096 + 1), kKeptExchanges,
           &headMemory),
      loop(),
      files(FileRing::Open()) {
  loop.SetRoundWork(files.get());
}

Worker::~Worker() {
  // Reads the ring still has in hand are finished first: their memory is
  // the connections'.
  if (files != nullptr) files->Settle();
  // Destroying a connection's coroutine frees its frames and the connection
  // with them, which leaves the list.
  while (live != nullptr) live->coroutine.destroy();
}

}  // namespace porch::http
