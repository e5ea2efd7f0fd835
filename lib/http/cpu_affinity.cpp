/*
 * Reads the calling thread's affinity mask, either to count its CPUs or to pin the thread to one
 * of them.
 */
#include "lib/http/cpu_affinity.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <thread>

namespace porch::http {

int CpuCount() {
  // EINVAL means the mask is smaller than the kernel's, so one twice the size is tried.
  for (size_t cpus = 1024; cpus <= 65536; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    size_t size = CPU_ALLOC_SIZE(cpus);
    int count = 0;
    if (sched_getaffinity(0, size, set) == 0) count = CPU_COUNT_S(size, set);
    // Saved first, since CPU_FREE may change errno.
    int err = errno;
    CPU_FREE(set);
    if (count > 0) return count;
    if (err != EINVAL) break;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

void PinToNthCpu(size_t n) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    // Counts allowed CPUs only: with {2, 5}, n = 1 picks CPU 5 and n = 2 pins nothing.
    if (n-- == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
      return;
    }
  }
}

}  // namespace porch::http
