#include "lib/sandbox/seccomp.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "lib/sandbox/call_failure.h"
#include "lib/sandbox/policy.h"

namespace porch::sandbox {
namespace {

// Numbers at and above this are the x32 convention's.
constexpr uint32_t kX32Bit = 0x40000000;
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (kRefusedErrno & SECCOMP_RET_DATA);

// Allows call `nr` unless the lower half of its argument `arg` has any of
// `bits`, which is refused.
void AllowUnlessAnyBit(BpfProgram& p, uint32_t nr, int arg, uint32_t bits) {
  p.JumpIfEqual(nr, 0, 4);
  p.LoadArgLow(arg);
  p.JumpIfAnyBit(bits, 1, 0);
  p.Return(SECCOMP_RET_ALLOW);
  p.Return(kRefuse);
}

// One call's test, entered with the call's number in the accumulator and
// leaving it there when the number is not `call`'s.
void AddRule(BpfProgram& p, const CallRule& call, pid_t self) {
  const uint32_t nr = static_cast<uint32_t>(call.nr);
  switch (call.rule) {
    case Rule::kAllow:
      p.JumpIfEqual(nr, 0, 1);
      p.Return(SECCOMP_RET_ALLOW);
      return;
    case Rule::kKill:
      p.JumpIfEqual(nr, 0, 1);
      p.Return(SECCOMP_RET_KILL_PROCESS);
      return;
    case Rule::kNoExec:
      AllowUnlessAnyBit(p, nr, 2, PROT_EXEC);
      return;
    case Rule::kNoTruncate:
      AllowUnlessAnyBit(p, nr, 2, O_TRUNC);
      return;
    case Rule::kOwnProcess:
      // The kernel reads a process id as an int: the lower half.
      p.JumpIfEqual(nr, 0, 4);
      p.LoadArgLow(0);
      p.JumpIfEqual(static_cast<uint32_t>(self), 0, 1);
      p.Return(SECCOMP_RET_ALLOW);
      p.Return(kRefuse);
      return;
  }
}

}  // namespace

BpfProgram BuildSeccompFilter(pid_t self) {
  BpfProgram p;
  p.LoadArch();
  p.JumpIfEqual(AUDIT_ARCH_X86_64, 1, 0);
  p.Return(SECCOMP_RET_KILL_PROCESS);
  p.LoadNr();
  p.JumpIfAtLeast(kX32Bit, 0, 1);
  p.Return(SECCOMP_RET_KILL_PROCESS);
  for (const CallRule& call : ServingCalls()) AddRule(p, call, self);
  for (const CallRule& call : SanitizerCalls()) AddRule(p, call, self);
  for (const CallRule& call : KillingCalls()) AddRule(p, call, self);
  p.Return(kRefuse);
  return p;
}

Error SeccompOffered(bool* offered) {
  *offered = false;
  uint32_t action = SECCOMP_RET_KILL_PROCESS;
  if (syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0) {
    *offered = true;
    return Error();
  }
  int err = errno;
  if (err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EPERM) return Error();
  return CallFailure("seccomp", err);
}

Error InstallSeccompFilter(const BpfProgram& filter) {
  if (filter.overflowed()) return Error::Plain("sandbox: seccomp: the filter is too long");
  sock_fprog program = filter.View();
  long result = syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                        SECCOMP_FILTER_FLAG_TSYNC | SECCOMP_FILTER_FLAG_LOG, &program);
  if (result == 0) return Error();
  if (result > 0) {
    return Error::Plain("sandbox: seccomp: thread " + std::to_string(result) +
                        " runs under another filter");
  }
  return CallFailure("seccomp", errno);
}

}  // namespace porch::sandbox
