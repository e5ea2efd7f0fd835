/*
 * Checks that tag and thread together select the scratch string, and that a holder empties it on
 * entry and drops oversized storage on exit.
 */
#include "lib/base/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace porch {
namespace {

struct UseA;
struct UseB;

std::string& A() { return ThreadScratch<std::string, UseA>(); }
std::string& B() { return ThreadScratch<std::string, UseB>(); }

TEST(ThreadScratch, OnePerUseAndThread) {
  std::string* a = &A();
  EXPECT_EQ(&A(), a);
  EXPECT_NE(&B(), a);
  std::string* other = nullptr;
  // The string dies with its thread, so only its address is compared.
  std::thread([&other] { other = &A(); }).join();
  EXPECT_NE(other, a);
}

TEST(ScratchString, EmptyWhenTakenAndLargeStorageGivenBack) {
  {
    ScratchString<UseA, 1024> s;
    s.get() = "left over";
  }
  {
    ScratchString<UseA, 1024> s;
    EXPECT_EQ(s.get(), "");
    EXPECT_GE(s.get().capacity(), 9u);  // small storage is kept
    s.get().assign(4096, 'x');
  }
  // Growing to 4096 passed the 1024 kept, so the destructor swapped in a fresh string.
  EXPECT_LE(A().capacity(), 1024u);
}

}  // namespace
}  // namespace porch
