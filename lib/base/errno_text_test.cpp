/*
 * Compares with the C library's own English wording, so the expected texts hold only for a library
 * that words them this way.
 */
#include "lib/base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace porch {
namespace {

TEST(ErrnoTextTest, LowerCaseFirstLetterUnlessAnAbbreviation) {
  struct Case {
    int err;
    const char* want;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"}, {EADDRINUSE, "address already in use"},
      {EMFILE, "too many open files"},       {EIO, "input/output error"},
      {EDOTDOT, "RFS specific error"},       {99999, "unknown error 99999"},
  };
  // The second letter decides: "No such" becomes "no such", but "RFS" has a capital there and
  // stays.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoText(c.err), c.want) << c.err;
  }
}

TEST(ErrnoTextTest, AppendsAfterWhatIsThere) {
  std::string out = "bind: ";
  AppendErrnoText(out, EACCES);
  EXPECT_EQ(out, "bind: permission denied");
}

}  // namespace
}  // namespace porch
