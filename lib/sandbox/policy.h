// The system-call policy of a serving process: the calls it may still make
// once it serves, the calls that end it, and what every other call gets.
//
// A call on the serving list is allowed (for a few, only with harmless
// arguments); a call on the killing list ends the process at once, since
// only code that has taken control of the process would make it; any other
// call fails with kRefusedErrno, so that a call the list missed makes one
// operation fail rather than the process. The lists were found by tracing
// every system call porch makes while serving, through all of its tests,
// the panic trace and the accept back-off included.
//
// The sanitizer runtimes (ASan, UBSan, LSan, TSan) make calls of their own
// behind the program's back: reports, the leak check at exit (a tracer
// thread that attaches to the others with ptrace) and the runtime's own
// threads. Builds with a sanitizer runtime (kSanitizerRuntime) allow those
// too and refuse execve with an error instead of ending the process, so a
// runtime that would start an external symbolizer prints its report
// unsymbolized instead of dying in the middle of it. Release builds do not
// carry these exceptions.
//
// Tables of constants; thread-safe.
#pragma once

#include <cerrno>
#include <cstdint>
#include <span>

namespace porch::sandbox {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PORCH_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define PORCH_SANITIZER_RUNTIME 1
#endif
#endif
#ifndef PORCH_SANITIZER_RUNTIME
#define PORCH_SANITIZER_RUNTIME 0
#endif
inline constexpr bool kSanitizerRuntime = PORCH_SANITIZER_RUNTIME;

// What a call on the lists gets.
enum class Rule : uint8_t {
  // Allowed whatever its arguments: decided by the call's number alone, so
  // that the kernel's seccomp action cache answers it without running the
  // filter.
  kAllow,
  // Allowed unless its protection argument (the third) asks for PROT_EXEC,
  // which is refused: no memory becomes executable once serving.
  kNoExec,
  // Allowed unless its flags (the third argument) ask to truncate the file
  // (O_TRUNC), which is refused. The one hot call whose answer depends on an
  // argument: it costs a short run of the filter per open, where leaving
  // truncation to Landlock makes every open walk its path up to the root
  // (8 % of the throughput on small files at 4 cores).
  kNoTruncate,
  // Allowed when its first argument is this process's id (a signal to one
  // of its own threads, as raise and abort send), refused otherwise.
  kOwnProcess,
  // Ends the process (SIGSYS).
  kKill,
};

struct CallRule {
  int nr;
  const char* name;
  Rule rule;
};

// What every call that no list names gets: this error.
inline constexpr int kRefusedErrno = EPERM;

// The calls serving needs, the hottest first.
std::span<const CallRule> ServingCalls();
// The calls only the sanitizer runtimes make; empty without one.
std::span<const CallRule> SanitizerCalls();
// The calls that end the process.
std::span<const CallRule> KillingCalls();

}  // namespace porch::sandbox
