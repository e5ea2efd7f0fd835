// Sandbox: the server restricts itself, for every thread and for the rest of
// its life, once start-up has done everything that needs more (templates
// read, content types read, the socket listening, the worker threads on
// their CPUs) and before it accepts the first connection. From then on it
// can read files, list directories and use the descriptors it holds, and
// nothing else:
//
//   - no new privileges (PR_SET_NO_NEW_PRIVS): nothing it could run would
//     gain any;
//   - Landlock (landlock.h): no execution, no change to the file system, no
//     TCP bind or connect, no abstract UNIX sockets or signals outside;
//   - seccomp (seccomp.h, policy.h): only the system calls serving needs;
//     a few that only an attacker would make end the process. No io_uring
//     ring can be made or registered any more: the workers' rings, made
//     before and restricted to reading and closing (lib/http/file_ring.h),
//     can only be entered, so nothing through them escapes the filter.
//
// Two steps, because the worker threads need calls that serving does not
// (creating threads, placing them on CPUs), while a Landlock domain is
// inherited only by threads started after it: the first step comes before
// the worker threads start, the second once they all run. (Landlock can
// also restrict all threads at once from ABI 8 on, but most kernels in use
// have older ones; restricting before the threads start works on all.)
//
// Each step applies what the kernel offers and passes over in silence what
// it does not (no Landlock, an older Landlock ABI, no seccomp filters, or a
// filter the process already runs under that refuses these calls), so
// standard output stays as it is. Any other failure of the restriction
// calls, running out of memory or descriptors included, is returned: the
// caller ends the process rather than serve half restricted.
//
// In builds with a sanitizer runtime the seccomp step allows what the
// runtime needs (policy.h) and tells the runtime first
// (__sanitizer_sandbox_on_notify).
#pragma once

#include "lib/base/error.h"

namespace porch::sandbox {

// Sets no_new_privs and restricts the file system and network with
// Landlock. REQUIRES: no other thread runs yet (checked: an error when the
// process has more than one, leaving room for ThreadSanitizer's own).
Error RestrictFileSystemAndNetwork();

// Holds every thread of the process to the seccomp policy. REQUIRES: every
// thread the process will have has started and runs its own code (a thread
// the C library is still setting up makes calls that serving never makes).
Error RestrictSystemCalls();

}  // namespace porch::sandbox
