#include "lib/sandbox/policy.h"

#include <sys/syscall.h>

namespace porch::sandbox {
namespace {

#define PORCH_CALL(name, rule) \
  CallRule { __NR_##name, #name, Rule::rule }

constexpr CallRule kServing[] = {
    // Per request, in about the order of their counts under load: reading
    // requests, answering them, the log line, the event loop, the files.
    PORCH_CALL(recvfrom, kAllow),
    PORCH_CALL(sendmsg, kAllow),
    PORCH_CALL(write, kAllow),
    PORCH_CALL(epoll_wait, kAllow),
    // A round's small files read and closed through the worker's ring.
    // Making or registering a ring (io_uring_setup, io_uring_register) is
    // refused: the rings are made and restricted before the filter comes.
    PORCH_CALL(io_uring_enter, kAllow),
    PORCH_CALL(close, kAllow),
    PORCH_CALL(openat, kNoTruncate),
    PORCH_CALL(newfstatat, kAllow),
    PORCH_CALL(fstat, kAllow),
    PORCH_CALL(pread64, kAllow),
    PORCH_CALL(sendfile, kAllow),
    PORCH_CALL(accept4, kAllow),
    PORCH_CALL(epoll_ctl, kAllow),
    PORCH_CALL(futex, kAllow),
    PORCH_CALL(clock_gettime, kAllow),
    PORCH_CALL(read, kAllow),
    PORCH_CALL(lseek, kAllow),
    // Per connection: its options, its end.
    PORCH_CALL(getsockopt, kAllow),
    PORCH_CALL(setsockopt, kAllow),
    PORCH_CALL(shutdown, kAllow),
    // Memory: the allocator, head buffers that grow, stacks of threads
    // that end.
    PORCH_CALL(mmap, kNoExec),
    PORCH_CALL(mprotect, kNoExec),
    PORCH_CALL(munmap, kAllow),
    PORCH_CALL(mremap, kAllow),
    PORCH_CALL(madvise, kAllow),
    PORCH_CALL(brk, kAllow),
    // Directory listing, multipart boundaries; the panic trace's look at
    // its descriptors and at the real paths of the program's files.
    PORCH_CALL(getdents64, kAllow),
    PORCH_CALL(getrandom, kAllow),
    PORCH_CALL(fcntl, kAllow),
    PORCH_CALL(readlink, kAllow),
    // The C library's last words (heap corruption, a smashed stack) go out
    // with writev; the C++ library's waits spin with sched_yield; its sort
    // (the panic trace sorts address ranges) asks for the memory's size.
    PORCH_CALL(writev, kAllow),
    PORCH_CALL(sched_yield, kAllow),
    PORCH_CALL(sysinfo, kAllow),
    // Signals to itself: SIGPIPE when standard output's reader is gone,
    // SIGABRT from abort.
    PORCH_CALL(rt_sigaction, kAllow),
    PORCH_CALL(rt_sigprocmask, kAllow),
    PORCH_CALL(rt_sigreturn, kAllow),
    PORCH_CALL(getpid, kAllow),
    PORCH_CALL(gettid, kAllow),
    PORCH_CALL(tgkill, kOwnProcess),
    // The end of a thread or of the process.
    PORCH_CALL(restart_syscall, kAllow),
    PORCH_CALL(exit, kAllow),
    PORCH_CALL(exit_group, kAllow),
};

#if PORCH_SANITIZER_RUNTIME
constexpr CallRule kSanitizer[] = {
    // The runtime's own calls go through the older entry points.
    PORCH_CALL(open, kAllow),
    PORCH_CALL(getdents, kAllow),
    PORCH_CALL(ioctl, kAllow),
    // Whether memory may be read, before a report shows it or a type check
    // looks at it: a write of it into a pipe.
    PORCH_CALL(pipe, kAllow),
    PORCH_CALL(pipe2, kAllow),
    // The leak check at exit: a tracer that stops the threads with ptrace
    // and waits for them.
    PORCH_CALL(clone, kAllow),
    PORCH_CALL(ptrace, kAllow),
    PORCH_CALL(wait4, kAllow),
    PORCH_CALL(prctl, kAllow),
    PORCH_CALL(getppid, kAllow),
    PORCH_CALL(sigaltstack, kAllow),
    // The runtime's own thread (ThreadSanitizer's, started after fork): it
    // sleeps between rounds, and may still be starting when the filter
    // comes.
    PORCH_CALL(nanosleep, kAllow),
    PORCH_CALL(clock_nanosleep, kAllow),
    PORCH_CALL(gettimeofday, kAllow),
    PORCH_CALL(rseq, kAllow),
    PORCH_CALL(set_robust_list, kAllow),
};
#endif

constexpr CallRule kKilling[] = {
    // Running another program. Under a sanitizer runtime this is refused
    // with an error instead (see the header).
    PORCH_CALL(execve, kKill),
    PORCH_CALL(execveat, kKill),
    // Reading or changing other processes.
    PORCH_CALL(ptrace, kKill),
    PORCH_CALL(process_vm_readv, kKill),
    PORCH_CALL(process_vm_writev, kKill),
    // Changing the file system's shape.
    PORCH_CALL(mount, kKill),
    PORCH_CALL(umount2, kKill),
    PORCH_CALL(mount_setattr, kKill),
    PORCH_CALL(move_mount, kKill),
    PORCH_CALL(open_tree, kKill),
    PORCH_CALL(fsopen, kKill),
    PORCH_CALL(fsconfig, kKill),
    PORCH_CALL(fsmount, kKill),
    PORCH_CALL(fspick, kKill),
    PORCH_CALL(pivot_root, kKill),
    // Programs and modules inside the kernel.
    PORCH_CALL(bpf, kKill),
    PORCH_CALL(init_module, kKill),
    PORCH_CALL(finit_module, kKill),
    PORCH_CALL(delete_module, kKill),
    PORCH_CALL(kexec_load, kKill),
    PORCH_CALL(kexec_file_load, kKill),
    // Another execution domain (READ_IMPLIES_EXEC and the like).
    PORCH_CALL(personality, kKill),
    // New sockets: porch only accepts on the one it listens on.
    PORCH_CALL(socket, kKill),
    PORCH_CALL(socketpair, kKill),
};

#undef PORCH_CALL

// Under a sanitizer runtime, the leak check's tracer needs ptrace and a
// runtime may try to start its symbolizer: both are left out here.
constexpr size_t kKillingSkipped = kSanitizerRuntime ? 3 : 0;

}  // namespace

std::span<const CallRule> ServingCalls() { return kServing; }

std::span<const CallRule> SanitizerCalls() {
#if PORCH_SANITIZER_RUNTIME
  return kSanitizer;
#else
  return {};
#endif
}

std::span<const CallRule> KillingCalls() {
  return std::span<const CallRule>(kKilling).subspan(kKillingSkipped);
}

}  // namespace porch::sandbox
