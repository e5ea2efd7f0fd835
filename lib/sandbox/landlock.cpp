#include "lib/sandbox/landlock.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "lib/base/fd.h"
#include "lib/sandbox/call_failure.h"

namespace porch::sandbox {
namespace {

using namespace landlock;

constexpr uint32_t kCreateRulesetVersion = 1U << 0;

// struct landlock_ruleset_attr, whose size tells the kernel which fields
// the caller knows: handled_access_fs (ABI 1), handled_access_net (ABI 4),
// scoped (ABI 6).
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};

// Reading files and listing directories are not handled, so they stay
// allowed everywhere without a rule, and opening a file to read costs
// Landlock no walk up its path. Truncation (ABI 3) and device ioctls (ABI 5)
// are left to the system-call filter too (truncate, ftruncate, ioctl and an
// open with O_TRUNC are refused there): handled here, every open would walk
// its path to find whether the file may be truncated later.
constexpr uint64_t kFsAbi1 = kExecute | kWriteFile | kRemoveDir | kRemoveFile | kMakeChar |
                             kMakeDir | kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;

size_t AttrSize(int abi) {
  if (abi >= 6) return sizeof(RulesetAttr);
  if (abi >= 4) return offsetof(RulesetAttr, scoped);
  return offsetof(RulesetAttr, handledAccessNet);
}

}  // namespace

LandlockRights LandlockRightsFor(int abi) {
  LandlockRights r;
  if (abi < 1) return r;
  r.fs = kFsAbi1;
  if (abi >= 2) r.fs |= kRefer;
  if (abi >= 4) r.net = kBindTcp | kConnectTcp;
  if (abi >= 6) r.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  return r;
}

Error LandlockAbi(int* abi) {
  *abi = 0;
  long version = syscall(__NR_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
  if (version > 0) {
    *abi = static_cast<int>(version);
    return Error();
  }
  int err = errno;
  if (err == ENOSYS || err == EOPNOTSUPP || err == EPERM) return Error();
  return CallFailure("landlock_create_ruleset", err);
}

Error RestrictWithLandlock(int abi) {
  const LandlockRights rights = LandlockRightsFor(abi);
  const RulesetAttr attr = {rights.fs, rights.net, rights.scoped};
  UniqueFd ruleset(
      static_cast<int>(syscall(__NR_landlock_create_ruleset, &attr, AttrSize(abi), 0U)));
  if (!ruleset.valid()) return CallFailure("landlock_create_ruleset", errno);

  // Nothing it handles is granted anywhere: no rule to add.
  if (syscall(__NR_landlock_restrict_self, ruleset.get(), 0U) != 0) {
    return CallFailure("landlock_restrict_self", errno);
  }
  return Error();
}

}  // namespace porch::sandbox
