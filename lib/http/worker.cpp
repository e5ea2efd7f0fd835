#include "lib/http/worker.h"

#include <algorithm>

namespace porch::http {
namespace {

constexpr size_t kReadBufferSize = 8192;

}  // namespace

Worker::Worker(const ServerConfig& config, bool sigpipeIgnored, HeadMemory& headMemory)
    : config(config),
      maxBuffer(config.maxHeaderBytes + 4096 + 1),
      sigpipeIgnored(sigpipeIgnored),
      pool(std::min(kReadBufferSize, config.maxHeaderBytes + 4096 + 1), &headMemory),
      loop(),
      files(FileRing::Open()) {
  loop.SetRoundWork(files.get());
}

Worker::~Worker() {
  // Reads the ring still has in hand are finished first: their memory is
  // the connections'.
  if (files != nullptr) files->Settle();
  while (live != nullptr) live->end(live);
}

}  // namespace porch::http
