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
      loop() {}

Worker::~Worker() {
  while (live != nullptr) live->end(live);
}

}  // namespace porch::http
