/*
 * Checks the exact bytes with colour forced on and with it off, then how the on/off state follows
 * the descriptor. A pipe stands for an output that is not a terminal and a pseudo-terminal for one
 * that is; the tests that need the latter are skipped where none can be opened.
 */
#include "lib/base/colour.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "lib/base/fd.h"
#include "lib/base/test_fd.h"

namespace porch {
namespace {

// A pseudo-terminal: the far end is a terminal in the isatty sense.
struct Pty {
  UniqueFd master;
  UniqueFd slave;
  bool Open() { return testing::OpenPty(&master, &slave); }
};

// When pipe fails, both ends stay invalid, so a test has to check valid() before it relies on one.
struct Pipe {
  UniqueFd r, w;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      r.Reset(fds[0]);
      w.Reset(fds[1]);
    }
  }
};

TEST(ColourerTest, AppendWithColourOn) {
  // No terminal has descriptor -1, so colour starts off; Enable then switches it on without asking
  // what the output is, which lets this test run anywhere.
  Colourer c(-1);
  c.Enable(true);
  struct Case {
    Colour colour;
    bool underline;
    const char* want;
  };
  const Case cases[] = {
      {Colour::kRed, false, "\x1b[31mtext\x1b[0m"},
      {Colour::kGreen, false, "\x1b[32mtext\x1b[0m"},
      {Colour::kYellow, true, "\x1b[33;4mtext\x1b[0m"},
      {Colour::kBlue, false, "\x1b[34mtext\x1b[0m"},
      {Colour::kCyan, false, "\x1b[36mtext\x1b[0m"},
      {Colour::kRed, true, "\x1b[31;4mtext\x1b[0m"},
  };
  for (const Case& k : cases) {
    // The leading ">" shows that Append adds to the string instead of replacing it.
    std::string out = ">";
    c.Append(out, "text", k.colour, k.underline);
    EXPECT_EQ(out, std::string(">") + k.want);
    EXPECT_EQ(c.Wrap("text", k.colour, k.underline), k.want);
  }
}

TEST(ColourerTest, AppendWithColourOffIsPlain) {
  Colourer c(-1);
  EXPECT_FALSE(c.enabled());
  std::string out;
  c.Append(out, "text", Colour::kRed, true);
  EXPECT_EQ(out, "text");
  EXPECT_EQ(c.Wrap("", Colour::kBlue), "");
}

TEST(ColourerTest, StartsOnOnlyForATerminal) {
  Pipe p;
  ASSERT_TRUE(p.w.valid());
  EXPECT_FALSE(Colourer(p.w.get()).enabled());
  Pty t;
  // The skip leaves the test here, after the pipe half has already been checked.
  if (!t.Open()) GTEST_SKIP() << "no pseudo-terminal available";
  Colourer c(t.slave.get());
  EXPECT_TRUE(c.enabled());
  EXPECT_EQ(c.output(), t.slave.get());
}

TEST(ColourerTest, SetOutputSwitchesOffButNeverOn) {
  Pipe p;
  Pty t;
  if (!t.Open()) GTEST_SKIP() << "no pseudo-terminal available";
  Colourer c(t.slave.get());
  ASSERT_TRUE(c.enabled());
  c.SetOutput(t.slave.get());  // another terminal keeps colour on
  EXPECT_TRUE(c.enabled());
  c.SetOutput(p.w.get());
  EXPECT_FALSE(c.enabled());
  EXPECT_EQ(c.output(), p.w.get());
  c.SetOutput(t.slave.get());  // back at a terminal: stays off
  EXPECT_FALSE(c.enabled());
}

}  // namespace
}  // namespace porch
