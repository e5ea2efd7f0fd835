// RunServer: starts the worker pool on a listening socket and runs it.

#include "lib/http/server.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>

#include "lib/base/errno_text.h"
#include "lib/http/connection_options.h"
#include "lib/http/cpu_affinity.h"
#include "lib/http/worker_pool.h"

namespace porch::http {

Error RunServer(Listener& listener, const ServerConfig& config) {
  if (config.handler == nullptr) return Error::Plain("http: no handler");
  int flags = fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    std::string text = "http: listener: ";
    AppendErrnoText(text, errno);
    return Error::Plain(std::move(text));
  }
  // Set once here, the options reach every accepted socket where Linux
  // copies them; each worker checks its first connection.
  bool listenerHasOptions = SetConnectionOptions(listener.fd());
  // This thread runs the first worker's loop, with its accept loop as one of
  // its tasks, until accepting fails for good.
  std::unique_ptr<WorkerPool> pool;
  try {
    int cpus = CpuCount();
    int count = config.workers > 0 ? config.workers : cpus;
    pool = std::make_unique<WorkerPool>(listener, config, listenerHasOptions, count);
    pool->Start(count == cpus && cpus > 1);
  } catch (const std::exception& e) {
    // The event loops could not get their descriptors, threads or memory.
    return Error::Plain(std::string("http: starting workers: ") + e.what());
  }
  return pool->RunFirst();
}

}  // namespace porch::http
