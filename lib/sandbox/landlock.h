// Landlock: the process's file system and network narrowed for good by the
// kernel's Landlock security module.
//
// Once restricted, reading files and listing directories stays allowed
// everywhere (symbolic links are followed wherever they point): Landlock
// does not handle them, so it checks nothing when a file is opened to read.
// Executing files and the changes to the file system (writing, creating,
// removing, renaming, linking) are refused with EACCES, and so are binding
// and connecting TCP sockets (ABI 4), connecting to abstract UNIX sockets
// and signalling processes outside the restricted ones (ABI 6). Truncation
// and device ioctls are left to the system-call filter (policy.h).
// Descriptors opened before keep what they were opened for: standard output
// and the listening socket work on.
//
// Each Landlock ABI version brings more of these rights; a kernel grants
// what its version knows (LandlockRightsFor). The restriction holds for the
// calling thread and the threads it starts afterwards, not for threads that
// already run.
#pragma once

#include <cstdint>

#include "lib/base/error.h"

namespace porch::sandbox {

// Access rights, as the Landlock ABI numbers them.
namespace landlock {
inline constexpr uint64_t kExecute = 1ULL << 0;
inline constexpr uint64_t kWriteFile = 1ULL << 1;
inline constexpr uint64_t kReadFile = 1ULL << 2;
inline constexpr uint64_t kReadDir = 1ULL << 3;
inline constexpr uint64_t kRemoveDir = 1ULL << 4;
inline constexpr uint64_t kRemoveFile = 1ULL << 5;
inline constexpr uint64_t kMakeChar = 1ULL << 6;
inline constexpr uint64_t kMakeDir = 1ULL << 7;
inline constexpr uint64_t kMakeReg = 1ULL << 8;
inline constexpr uint64_t kMakeSock = 1ULL << 9;
inline constexpr uint64_t kMakeFifo = 1ULL << 10;
inline constexpr uint64_t kMakeBlock = 1ULL << 11;
inline constexpr uint64_t kMakeSym = 1ULL << 12;
inline constexpr uint64_t kRefer = 1ULL << 13;     // ABI 2
inline constexpr uint64_t kTruncate = 1ULL << 14;  // ABI 3
inline constexpr uint64_t kIoctlDev = 1ULL << 15;  // ABI 5
inline constexpr uint64_t kBindTcp = 1ULL << 0;    // network, ABI 4
inline constexpr uint64_t kConnectTcp = 1ULL << 1;
inline constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // scopes, ABI 6
inline constexpr uint64_t kScopeSignal = 1ULL << 1;
}  // namespace landlock

// The rights a ruleset handles (refuses unless a rule grants them) and the
// scopes it sets, for a kernel of Landlock ABI `abi` (0: no Landlock).
struct LandlockRights {
  uint64_t fs = 0;
  uint64_t net = 0;
  uint64_t scoped = 0;
  bool operator==(const LandlockRights&) const = default;
};
LandlockRights LandlockRightsFor(int abi);

// Sets *abi to the kernel's Landlock ABI version, 0 when it offers none: no
// such call (ENOSYS), Landlock not enabled at boot (EOPNOTSUPP), or a filter
// the process already runs under refuses the call (EPERM). Any other
// failure is returned.
Error LandlockAbi(int* abi);

// Restricts the calling thread, and the threads it starts from now on: the
// rights LandlockRightsFor(abi) handles are refused everywhere.
// REQUIRES: abi > 0; no other thread runs; the thread has no_new_privs set
// (or CAP_SYS_ADMIN). Returns the failing call's error.
Error RestrictWithLandlock(int abi);

}  // namespace porch::sandbox
