// The accept loop of one worker: a task on its event loop that takes new
// connections from the shared listening socket and places them (WorkerPool).
#pragma once

#include <coroutine>
#include <cstddef>

#include "lib/http/task.h"

namespace porch::http {

class WorkerPool;

// Worker `self`'s accept loop: takes every pending connection, waits for
// the listening socket when there are none (one sleeping worker is woken
// per new connection), and waits out temporary failures with the back-off
// (logged), unless another worker already does. A failure that is not
// temporary ends accepting on every worker (WorkerPool::Fail). Clears
// *handle as it ends. Runs on worker `self`'s thread.
Task<void> AcceptConnections(WorkerPool& pool, size_t self, std::coroutine_handle<>* handle);

}  // namespace porch::http
