// The CPUs the process may run on, and keeping a thread on one of them.
// Thread-safe.
#pragma once

#include <cstddef>

namespace porch::http {

// How many CPUs this process may run on (its affinity set), which may be
// fewer than the machine has; the hardware's count when the set cannot be
// read, and at least 1.
int CpuCount();

// Keeps the calling thread on the n-th CPU of the process's affinity set.
// With one worker per CPU the scheduler then never moves a worker, with its
// connections' state warm in that CPU's cache, onto another worker's CPU.
// A failure leaves the thread where it was.
void PinToNthCpu(size_t n);

}  // namespace porch::http
