#include "lib/base/stacktrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/base/test_fd.h"

namespace porch {
namespace {

int traceLine = 0;  // the line of the call in TraceFromHere

// Internal linkage and never inlined: only the program's own symbol table
// knows this name.
[[gnu::noinline]] std::string TraceFromHere(int skip, size_t maxBytes = 64 * 1024) {
  std::string out;
  traceLine = __LINE__ + 1;
  AppendStackTrace(out, skip, maxBytes);
  asm volatile("");  // keeps the call from becoming a tail call
  return out;
}

[[gnu::noinline]] std::string TraceThroughCaller(int skip) {
  std::string out = TraceFromHere(skip);
  asm volatile("");
  return out;
}

TEST(StackTrace, NamesTheFunctionsOfTheProgram) {
  std::string trace = TraceThroughCaller(0);
  std::string first = trace.substr(0, trace.find('\n'));
  EXPECT_EQ(first.rfind("  #0 porch::(anonymous namespace)::TraceFromHere(int, unsigned long)", 0),
            0u)
      << trace;
  // Where the build has line information, it is the line of the call.
  if (first.find(" (") != std::string::npos && first.find(".cpp:") != std::string::npos) {
    EXPECT_NE(first.find("stacktrace_test.cpp:" + std::to_string(traceLine) + ")"),
              std::string::npos)
        << first;
  }
  EXPECT_NE(trace.find("  #1 porch::(anonymous namespace)::TraceThroughCaller(int)"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("StackTrace_NamesTheFunctionsOfTheProgram_Test::TestBody()"),
            std::string::npos)
      << trace;
}

TEST(StackTrace, SkipsInnerFramesAndKeepsToTheBound) {
  std::string trace = TraceThroughCaller(1);
  EXPECT_EQ(trace.rfind("  #0 porch::(anonymous namespace)::TraceThroughCaller(int)", 0), 0u)
      << trace;
  // Whole lines only: a bound that falls inside the second line keeps one.
  std::string full = TraceFromHere(0);
  size_t firstLine = full.find('\n') + 1;
  EXPECT_EQ(TraceFromHere(0, firstLine + 5), full.substr(0, firstLine));
  EXPECT_EQ(TraceFromHere(0, firstLine - 1), "");
}

TEST(StackTrace, WithoutFreeDescriptorsFallsBackToTheLinkersNames) {
  std::string normal = TraceThroughCaller(0);
  std::string starved;
  {
    testing::NoFreeDescriptors exhausted;
    ASSERT_TRUE(exhausted.full());
    starved = TraceThroughCaller(0);
  }
  // The same frames, each as the dynamic linker names it.
  EXPECT_EQ(std::count(starved.begin(), starved.end(), '\n'),
            std::count(normal.begin(), normal.end(), '\n'))
      << starved;
  EXPECT_EQ(starved.rfind("  #0 ", 0), 0u) << starved;
  EXPECT_EQ(starved.find("TraceFromHere"), std::string::npos) << starved;
}

}  // namespace
}  // namespace porch
