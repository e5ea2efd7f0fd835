/*
 * Checks that a copied static error still refers to the one original object, compared by address,
 * and gives its text.
 */
#include "lib/base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace porch {
namespace {

const StaticError kGone("gone for good");

TEST(StaticErrorTest, RefersToTheOneValue) {
  Error a = Error::Static(kGone);
  Error b = a;
  EXPECT_FALSE(a.ok());
  EXPECT_EQ(a.Text(), "gone for good");
  EXPECT_EQ(b.As<StaticError>(), &kGone);
  std::string out = "x: ";
  b.AppendText(out);
  EXPECT_EQ(out, "x: gone for good");
}

}  // namespace
}  // namespace porch
