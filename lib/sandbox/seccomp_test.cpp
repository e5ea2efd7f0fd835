// The seccomp filter, run on chosen calls by a small classic-BPF
// interpreter: what each call gets, and that the calls allowed whatever
// their arguments are decided without looking at them (as the kernel's
// action cache needs).

#include "lib/sandbox/seccomp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "lib/sandbox/policy.h"

namespace porch::sandbox {
namespace {

// An arbitrary id that the filter is built for. The tgkill rows of the verdict table pass it, or
// the next number, as their first argument to fall on either side of the own-process test.
constexpr pid_t kSelf = 4242;
// Spelled with EPERM rather than kRefusedErrno, so a change of the policy's errno fails these
// tests instead of passing along with them.
constexpr uint32_t kRefused = SECCOMP_RET_ERRNO | EPERM;

// After a fault, action is still 0, which equals none of the verdicts the tests expect, so
// comparing the action alone also catches a broken run.
struct Outcome {
  uint32_t action = 0;
  bool readArguments = false;  // the path taken loaded an argument
  std::string fault;           // an instruction the interpreter does not know
};

// Runs `p` on `data` as the kernel would, for the instructions the filter
// uses.
Outcome Evaluate(const BpfProgram& p, const seccomp_data& data) {
  Outcome out;
  uint32_t a = 0;
  // Jump offsets count from the next instruction, and the loop's own increment supplies that step:
  // a taken offset of 0 simply falls through.
  for (size_t pc = 0; pc < p.size(); ++pc) {
    const sock_filter& op = p.data()[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        // The call number, the architecture and the instruction pointer fill the first 16 bytes of
        // seccomp_data, so loads of the number or architecture leave the flag unset.
        if (op.k >= offsetof(seccomp_data, args)) out.readArguments = true;
        // Classic BPF loads 32 bits at a time, while arguments have 64. On little-endian x86-64
        // the lower half comes first: that of argument 2 is at 16 + 2 * 8 = 32.
        std::memcpy(&a, reinterpret_cast<const char*>(&data) + op.k, sizeof a);
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        // In a five-instruction rule that begins at 10, a number that does not match adds 4,
        // giving 14, and the increment moves on to 15, the start of the next rule.
        pc += a == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += a >= op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (a & op.k) != 0 ? op.jt : op.jf;
        break;
      case BPF_RET | BPF_K:
        // The whole operand is kept, action and errno data together, so a refusal with a different
        // errno does not compare equal to kRefused.
        out.action = op.k;
        return out;
      default:
        out.fault = "unknown instruction at " + std::to_string(pc);
        return out;
    }
  }
  // Reached when a jump or the last instruction leads past the program without a return.
  out.fault = "ran off the end";
  return out;
}

// Arguments not given stay zero, and at most six may be given, the size of the args array.
seccomp_data Call(int nr, std::initializer_list<uint64_t> args = {},
                  uint32_t arch = AUDIT_ARCH_X86_64) {
  seccomp_data d = {};
  d.nr = nr;
  d.arch = arch;
  size_t i = 0;
  for (uint64_t v : args) d.args[i++] = v;
  return d;
}

TEST(SeccompFilterTest, FitsAndEndsEveryPath) {
  BpfProgram p = BuildSeccompFilter(kSelf);
  EXPECT_FALSE(p.overflowed());
  EXPECT_LT(p.size(), BpfProgram::kMaxLength);
  // A call that matches no rule falls through all of them to this last instruction, so it has to
  // be a return.
  EXPECT_EQ(p.data()[p.size() - 1].code, BPF_RET | BPF_K);
}

TEST(SeccompFilterTest, ListedCallsGetTheirRuleByNumberAlone) {
  BpfProgram p = BuildSeccompFilter(kSelf);
  for (auto list : {ServingCalls(), SanitizerCalls()}) {
    for (const CallRule& call : list) {
      // The other rules depend on an argument, so they have no verdict by number alone.
      if (call.rule != Rule::kAllow) continue;
      SCOPED_TRACE(call.name);
      // All-ones arguments carry PROT_EXEC and O_TRUNC and differ from kSelf, so a rule that
      // tested one of these three would refuse the call.
      Outcome o = Evaluate(p, Call(call.nr, {~0ULL, ~0ULL, ~0ULL}));
      EXPECT_EQ(o.fault, "");
      EXPECT_EQ(o.action, SECCOMP_RET_ALLOW);
      EXPECT_FALSE(o.readArguments);
    }
  }
  for (const CallRule& call : KillingCalls()) {
    SCOPED_TRACE(call.name);
    EXPECT_EQ(Evaluate(p, Call(call.nr)).action, SECCOMP_RET_KILL_PROCESS);
  }
}

// The calls made for every request must be answered by the action cache,
// but for openat, whose flags are read to refuse truncation.
TEST(SeccompFilterTest, HotCallsAreAllowedWhateverTheirArguments) {
  std::set<std::string> allowed;
  std::set<std::string> openChecked;
  for (const CallRule& call : ServingCalls()) {
    if (call.rule == Rule::kAllow) allowed.insert(call.name);
    if (call.rule == Rule::kNoTruncate) openChecked.insert(call.name);
  }
  for (const char* name :
       {"recvfrom", "sendmsg", "sendfile", "newfstatat", "fstat", "pread64", "close", "write",
        "epoll_wait", "accept4", "epoll_ctl", "futex", "clock_gettime"}) {
    EXPECT_EQ(allowed.count(name), 1u) << name;
  }
  // Comparing the whole set also fails when a second call gains the truncation check, not just
  // when openat loses it.
  EXPECT_EQ(openChecked, std::set<std::string>{"openat"});
}

TEST(SeccompFilterTest, Verdicts) {
  struct Case {
    const char* what;
    seccomp_data call;
    uint32_t want;
  };
  // A build with a sanitizer runtime expects softer verdicts for these two calls, so the table
  // takes them from the build.
  const uint32_t execve = kSanitizerRuntime ? kRefused : SECCOMP_RET_KILL_PROCESS;
  const uint32_t ptrace = kSanitizerRuntime ? SECCOMP_RET_ALLOW : SECCOMP_RET_KILL_PROCESS;
  // Rows without arguments pass zeros. The number 100000 is below 0x40000000, so it clears the x32
  // test, matches no rule and gets the final refusal; SYS_read with that bit set is killed before
  // any rule is tried.
  const Case cases[] = {
      {"read", Call(SYS_read), SECCOMP_RET_ALLOW},
      {"opening to read", Call(SYS_openat, {0, 0, O_RDONLY | O_NONBLOCK | O_CLOEXEC}),
       SECCOMP_RET_ALLOW},
      {"opening to truncate", Call(SYS_openat, {0, 0, O_RDONLY | O_TRUNC}), kRefused},
      {"opening to write (Landlock's to refuse)", Call(SYS_openat, {0, 0, O_WRONLY}),
       SECCOMP_RET_ALLOW},
      {"memory to read and write", Call(SYS_mmap, {0, 4096, PROT_READ | PROT_WRITE}),
       SECCOMP_RET_ALLOW},
      {"executable memory", Call(SYS_mmap, {0, 4096, PROT_READ | PROT_EXEC}), kRefused},
      {"memory made executable", Call(SYS_mprotect, {0, 4096, PROT_EXEC}), kRefused},
      {"memory made read-only", Call(SYS_mprotect, {0, 4096, PROT_READ}), SECCOMP_RET_ALLOW},
      {"a signal to its own thread", Call(SYS_tgkill, {kSelf, 7, 13}), SECCOMP_RET_ALLOW},
      {"a signal to another process", Call(SYS_tgkill, {kSelf + 1, 7, 13}), kRefused},
      {"kill", Call(SYS_kill, {kSelf + 1, 9}), kRefused},
      {"connect", Call(SYS_connect), kRefused},
      {"bind", Call(SYS_bind), kRefused},
      {"listen", Call(SYS_listen), kRefused},
      {"unlink", Call(SYS_unlink), kRefused},
      {"unlinkat", Call(SYS_unlinkat), kRefused},
      {"renameat2", Call(SYS_renameat2), kRefused},
      {"linkat", Call(SYS_linkat), kRefused},
      {"truncate", Call(SYS_truncate), kRefused},
      {"ftruncate", Call(SYS_ftruncate), kRefused},
      {"chmod", Call(SYS_fchmodat), kRefused},
      {"clone3", Call(SYS_clone3), kRefused},
      {"fork", Call(SYS_fork), kRefused},
      {"io_uring_setup", Call(SYS_io_uring_setup), kRefused},
      {"io_uring_register", Call(SYS_io_uring_register), kRefused},
      {"io_uring_enter (on the rings made before)", Call(SYS_io_uring_enter, {3, 4, 4, 1}),
       SECCOMP_RET_ALLOW},
      {"seccomp", Call(SYS_seccomp), kRefused},
      {"setuid", Call(SYS_setuid), kRefused},
      {"execve", Call(SYS_execve), execve},
      {"ptrace", Call(SYS_ptrace), ptrace},
      {"socket", Call(SYS_socket), SECCOMP_RET_KILL_PROCESS},
      {"bpf", Call(SYS_bpf), SECCOMP_RET_KILL_PROCESS},
      {"mount", Call(SYS_mount), SECCOMP_RET_KILL_PROCESS},
      {"personality", Call(SYS_personality), SECCOMP_RET_KILL_PROCESS},
      {"process_vm_writev", Call(SYS_process_vm_writev), SECCOMP_RET_KILL_PROCESS},
      {"finit_module", Call(SYS_finit_module), SECCOMP_RET_KILL_PROCESS},
      // Other calling conventions: the same numbers mean other calls.
      {"an i386 call", Call(SYS_read, {}, AUDIT_ARCH_I386), SECCOMP_RET_KILL_PROCESS},
      {"an x32 call", Call(SYS_read | 0x40000000), SECCOMP_RET_KILL_PROCESS},
      {"a number no call has", Call(100000), kRefused},
  };
  // One program serves every row, since Evaluate starts each run with a fresh accumulator and
  // outcome.
  BpfProgram p = BuildSeccompFilter(kSelf);
  for (const Case& c : cases) {
    Outcome o = Evaluate(p, c.call);
    EXPECT_EQ(o.fault, "") << c.what;
    EXPECT_EQ(o.action, c.want) << c.what;
  }
}

}  // namespace
}  // namespace porch::sandbox
