// Seccomp: the filter that holds every thread of the process to the policy
// of policy.h, for the rest of its life.
//
// The filter checks the calling convention first: a call that is not an
// x86-64 one (the 32-bit int 0x80 entry, the x32 numbers) ends the process.
// Then each call on the lists gets its rule; every other call fails with
// kRefusedErrno. The calls allowed whatever their arguments are decided by
// their number alone, so the kernel's action cache answers them (Linux 5.11
// and later) without running the filter. Kills end the whole process
// (SECCOMP_RET_KILL_PROCESS, Linux 4.14). The kernel logs every call the
// filter refuses or kills for (SECCOMP_FILTER_FLAG_LOG: an audit record of
// type 1326 with the call's number), so a call the lists missed shows.
#pragma once

#include <sys/types.h>

#include "lib/base/error.h"
#include "lib/sandbox/bpf.h"

namespace porch::sandbox {

// The filter for a process whose id is `self` (the only process its signals
// may go to).
BpfProgram BuildSeccompFilter(pid_t self);

// Sets *offered to whether the kernel can apply the filter: seccomp filters
// with the kill-process action. false when the kernel has no seccomp call
// (ENOSYS), no filters or no such action (EINVAL, EOPNOTSUPP), or a filter
// the process already runs under refuses the call (EPERM). Any other failure
// is returned.
Error SeccompOffered(bool* offered);

// Installs `filter` on every thread of the process at once
// (SECCOMP_FILTER_FLAG_TSYNC), with logging. REQUIRES: the calling thread has no_new_privs
// set. Returns the failure of the call, or the thread that could not be
// synchronised (one that runs under another filter).
Error InstallSeccompFilter(const BpfProgram& filter);

}  // namespace porch::sandbox
