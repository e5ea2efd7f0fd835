#include "lib/sandbox/sandbox.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/base/fd.h"
#include "lib/sandbox/call_failure.h"
#include "lib/sandbox/landlock.h"
#include "lib/sandbox/policy.h"
#include "lib/sandbox/seccomp.h"

#if PORCH_SANITIZER_RUNTIME
#include <sanitizer/common_interface_defs.h>
#endif

namespace porch::sandbox {
namespace {

Error SetNoNewPrivs() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return CallFailure("prctl(PR_SET_NO_NEW_PRIVS)", errno);
  }
  return Error();
}

// The number of threads the process runs, from /proc/self/status; 0 when
// it cannot be read (no /proc).
int ThreadCount() {
  UniqueFd fd(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buf[8192];
  size_t got = 0;
  for (ssize_t n; got < sizeof buf - 1 && (n = read(fd.get(), buf + got, sizeof buf - 1 - got));) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    got += static_cast<size_t>(n);
  }
  buf[got] = '\0';
  const char* line = std::strstr(buf, "\nThreads:");
  return line != nullptr ? std::atoi(line + std::strlen("\nThreads:")) : 0;
}

// ThreadSanitizer's runtime may run a thread of its own already (it starts
// one in a child after fork), which then stays outside the Landlock domain.
#if defined(__SANITIZE_THREAD__)
constexpr int kRuntimeThreads = 1;
#else
constexpr int kRuntimeThreads = 0;
#endif

}  // namespace

Error RestrictFileSystemAndNetwork() {
  if (Error err = SetNoNewPrivs(); !err.ok()) return err;
  int abi = 0;
  if (Error err = LandlockAbi(&abi); !err.ok()) return err;
  if (abi == 0) return Error();
  if (ThreadCount() > 1 + kRuntimeThreads) {
    return Error::Plain("sandbox: landlock: other threads run already and would stay unrestricted");
  }
  return RestrictWithLandlock(abi);
}

Error RestrictSystemCalls() {
  if (Error err = SetNoNewPrivs(); !err.ok()) return err;
  bool offered = false;
  if (Error err = SeccompOffered(&offered); !err.ok()) return err;
  if (!offered) return Error();
#if PORCH_SANITIZER_RUNTIME
  // The runtime caches what it would read later (the memory map) and stops
  // the helper threads it can do without.
  __sanitizer_sandbox_arguments args = {};
  args.coverage_fd = -1;
  __sanitizer_sandbox_on_notify(&args);
#endif
  return InstallSeccompFilter(BuildSeccompFilter(getpid()));
}

}  // namespace porch::sandbox
