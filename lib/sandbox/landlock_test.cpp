// Which rights a Landlock ruleset handles on kernels of each ABI version.

#include "lib/sandbox/landlock.h"

#include <gtest/gtest.h>

namespace porch::sandbox {
namespace {

using namespace landlock;

TEST(LandlockRightsTest, EachAbiHandlesWhatItKnows) {
  constexpr uint64_t kAbi1 = kExecute | kWriteFile | kRemoveDir | kRemoveFile | kMakeChar |
                             kMakeDir | kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym;
  constexpr uint64_t kAbi3 = kAbi1 | kRefer;
  constexpr uint64_t kTcp = kBindTcp | kConnectTcp;
  constexpr uint64_t kScopes = kScopeAbstractUnixSocket | kScopeSignal;
  struct Case {
    int abi;
    LandlockRights want;
  };
  const Case cases[] = {
      {0, {0, 0, 0}},
      {1, {kAbi1, 0, 0}},
      {2, {kAbi1 | kRefer, 0, 0}},
      {3, {kAbi3, 0, 0}},
      {4, {kAbi3, kTcp, 0}},
      {5, {kAbi3, kTcp, 0}},
      {6, {kAbi3, kTcp, kScopes}},
      // Later versions add logging and thread synchronisation, no rights
      // this process needs refused.
      {11, {kAbi3, kTcp, kScopes}},
  };
  for (const Case& c : cases) EXPECT_EQ(LandlockRightsFor(c.abi), c.want) << "ABI " << c.abi;
}

// Reading and listing are never handled (allowed everywhere, checked
// nowhere); truncation and device ioctls are the system-call filter's.
TEST(LandlockRightsTest, ReadingIsNeverHandled) {
  for (int abi = 1; abi <= 11; ++abi) {
    EXPECT_EQ(LandlockRightsFor(abi).fs & (kReadFile | kReadDir | kTruncate | kIoctlDev), 0u)
        << "ABI " << abi;
  }
}

}  // namespace
}  // namespace porch::sandbox
