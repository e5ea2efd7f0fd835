/*
 * Runs a Logger against a temporary file and compares the exact text of its lines. The fixture
 * points the logger at the file, a test logs, and Take() hands back just what was written since
 * the call before, so the steps of a test do not see each other's output. The time cannot be
 * predicted, so SplitTime checks its form and cuts it off, and Tail builds the text expected after
 * it. The line number is expected as well, so a `__LINE__ + 1` has to stay directly above its
 * logging call.
 */
#include "web/log/logger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fd.h"
#include "lib/base/test_fd.h"

namespace porch::web {
namespace {

// A temporary file that a logger writes to; Take() returns what was written
// since the last call.
class Capture {
 public:
  Capture() : fd_(porch::testing::TempFile()) {}
  int fd() const { return fd_.get(); }
  std::string Take() {
    std::string all;
    char buf[65536];
    for (;;) {
      // pread takes its own offset and does not move the file position that the logger's writes
      // through the same descriptor use. After a first line of 100 bytes, read_ is 100 and the
      // next Take() starts there. Zero (end of file) and an error both end the loop.
      ssize_t n = pread(fd_.get(), buf, sizeof buf, static_cast<off_t>(read_ + all.size()));
      if (n <= 0) break;
      all.append(buf, static_cast<size_t>(n));
    }
    read_ += all.size();
    return all;
  }

 private:
  UniqueFd fd_;
  size_t read_ = 0;
};

// Splits a line of the default header into its time and the rest after the
// time member. Returns false when the line does not start with a time member
// in the timestamp form.
bool SplitTime(const std::string& line, std::string* time, std::string* rest) {
  // The fraction is optional, has one to nine digits and must not end in zero: ".5" and
  // ".000000001" match, ".50" does not. The match takes in the comma after the time, so the rest
  // begins at "level".
  static const std::regex kTimeMember(
      R"re(^\{"time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))",)re");
  std::smatch m;
  // On a mismatch neither output is touched, so callers assert the result before they look at
  // `rest`.
  if (!std::regex_search(line, m, kTimeMember)) return false;
  *time = m[1];
  *rest = line.substr(static_cast<size_t>(m.length(0)));
  return true;
}

// Builds the default header's text from the level on. `member` is the whole message member without
// a comma in front; the closing brace and the line feed are added here.
std::string Tail(const std::string& level, int line, const std::string& member) {
  return R"("level":")" + level + R"(","prefix":"porch","file":"logger_test.cpp","line":")" +
         std::to_string(line) + "\"," + member + "}\n";
}

class LoggerTest : public ::testing::Test {
 protected:
  // out_ is declared before log_, so the file exists when the logger is pointed at it and is
  // closed only after the logger is gone.
  LoggerTest() : log_("porch") { log_.SetOutput(out_.fd()); }
  Capture out_;
  Logger log_;
};

TEST(DefaultHeaderTest, Is111Bytes) {
  EXPECT_EQ(kDefaultHeader.size(), 111u);
  // Spells the header a second time with plain escapes, so that a slip in the raw literal shows
  // even when the length still fits.
  EXPECT_EQ(std::string(kDefaultHeader),
            "{\"time\":\"${time_rfc3339_nano}\",\"level\":\"${level}\",\"prefix\":\"${prefix}\","
            "\"file\":\"${short_file}\",\"line\":\"${line}\"}");
}

TEST_F(LoggerTest, EachLevelWritesItsName) {
  // Debug is the lowest threshold that lets all seven names through; at the initial info the DEBUG
  // case would write nothing.
  log_.SetLevel(Level::kDebug);
  struct Case {
    Level level;
    const char* name;
  };
  const Case cases[] = {
      {Level::kPrint, "-"},     {Level::kDebug, "DEBUG"}, {Level::kInfo, "INFO"},
      {Level::kWarn, "WARN"},   {Level::kError, "ERROR"}, {Level::kPanic, "PANIC"},
      {Level::kFatal, "FATAL"},
  };
  for (const Case& c : cases) {
    const int line = __LINE__ + 1;
    // Log only writes the line, even for kPanic and kFatal. The throw and the exit belong to
    // Panic() and Fatal(), so the loop can go through those levels too.
    log_.Log(c.level, "hello", SourceLocation::current());
    std::string got = out_.Take(), time, rest;
    ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
    EXPECT_EQ(rest, Tail(c.name, line, R"("message":"hello")"));
  }
}

TEST_F(LoggerTest, NamedOperationsReportTheirCaller) {
  log_.SetLevel(Level::kDebug);
  struct Case {
    // A call through a member pointer has no default arguments, so the loop passes the position
    // itself. The default is tried by the direct call after the loop.
    void (Logger::*op)(std::string_view, SourceLocation);
    const char* name;
  };
  const Case cases[] = {
      {&Logger::Print, "-"},   {&Logger::Debug, "DEBUG"}, {&Logger::Info, "INFO"},
      {&Logger::Warn, "WARN"}, {&Logger::Error, "ERROR"},
  };
  for (const Case& c : cases) {
    const int line = __LINE__ + 1;
    (log_.*c.op)("m", SourceLocation::current());
    std::string got = out_.Take(), time, rest;
    ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
    EXPECT_EQ(rest, Tail(c.name, line, R"("message":"m")"));
  }
  // The default argument: the position is the line of the call itself.
  const int line = __LINE__ + 1;
  log_.Error("direct");
  std::string got = out_.Take(), time, rest;
  ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
  EXPECT_EQ(rest, Tail("ERROR", line, R"("message":"direct")"));
}

TEST_F(LoggerTest, MessageIsQuoted) {
  log_.SetLevel(Level::kError);
  struct Case {
    std::string message;
    const char* member;
  };
  // Quotes, backslashes, tabs and line feeds get the short escapes, and the control byte 1 becomes
  // the four characters \x01. Valid UTF-8 such as the two bytes of "é" passes unchanged, while a
  // stray byte 0xFF is written as the text \xff.
  const Case cases[] = {
      {"a\tb \"q\"", R"("message":"a\tb \"q\"")"},
      {std::string("x\x01y", 3), R"("message":"x\x01y")"},
      {"back\\slash\nnext", R"("message":"back\\slash\nnext")"},
      {"listen tcp :5000: bind: address already in use",
       R"("message":"listen tcp :5000: bind: address already in use")"},
      {"caf\xC3\xA9 \xff", "\"message\":\"caf\xC3\xA9 \\xff\""},
      {"", R"("message":"")"},
  };
  for (const Case& c : cases) {
    const int line = __LINE__ + 1;
    log_.Error(c.message);
    std::string got = out_.Take(), time, rest;
    ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
    EXPECT_EQ(rest, Tail("ERROR", line, c.member));
  }
}

TEST_F(LoggerTest, ThresholdDropsLowerLevelsButNeverPrint) {
  EXPECT_EQ(log_.level(), Level::kInfo);  // a new logger starts at info
  log_.SetLevel(Level::kError);
  EXPECT_EQ(log_.level(), Level::kError);
  log_.Debug("no");
  log_.Info("no");
  log_.Warn("no");
  log_.Json(Level::kWarn, R"({"no":1})");
  EXPECT_EQ(out_.Take(), "");
  // kPrint is 0, the lowest value, so a plain comparison with the threshold would drop it; print
  // has to be exempt.
  log_.Print("yes");
  log_.Error("yes");
  std::string got = out_.Take();
  EXPECT_NE(got.find(R"("level":"-")"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("level":"ERROR")"), std::string::npos) << got;
  // kOff is 5 and kError is 4, so this threshold silences errors as well.
  log_.SetLevel(Level::kOff);
  log_.Error("no");
  EXPECT_EQ(out_.Take(), "");
}

TEST_F(LoggerTest, JsonFormJoinsMembers) {
  struct Case {
    const char* object;
    const char* members;  // what follows the "line" member
  };
  // The header's closing brace and the object's opening one both give way to a comma: a header
  // ending in "line":"7"} and the object {"a":1} give "line":"7","a":1}.
  const Case cases[] = {
      {R"({"a":1,"b":"x"})", R"(,"a":1,"b":"x"})"},
      {R"({"nested":{"k":[1,2]}})", R"(,"nested":{"k":[1,2]}})"},
      {"{}", "}"},  // no members to add: no dangling comma
  };
  for (const Case& c : cases) {
    const int line = __LINE__ + 1;
    log_.Json(Level::kError, c.object);
    std::string got = out_.Take(), time, rest;
    ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
    EXPECT_EQ(rest, R"("level":"ERROR","prefix":"porch","file":"logger_test.cpp","line":")" +
                        std::to_string(line) + "\"" + c.members + "\n");
  }
}

TEST_F(LoggerTest, ColourWrapsLevelNames) {
  // Switched on by hand, because output to a file is not coloured by itself.
  log_.EnableColour(true);
  log_.SetLevel(Level::kDebug);
  struct Case {
    Level level;
    const char* name;
  };
  const Case cases[] = {
      {Level::kFatal, "\x1b[31;4mFATAL\x1b[0m"},
      {Level::kPanic, "\x1b[33;4mPANIC\x1b[0m"},
      {Level::kError, "\x1b[31mERROR\x1b[0m"},
      {Level::kWarn, "\x1b[33mWARN\x1b[0m"},
      {Level::kInfo, "\x1b[32mINFO\x1b[0m"},
      {Level::kDebug, "\x1b[34mDEBUG\x1b[0m"},
      {Level::kPrint, "-"},
  };
  for (const Case& c : cases) {
    log_.Log(c.level, "m", SourceLocation::current());
    std::string got = out_.Take();
    // The closing quote and comma are part of the search, so the reset code must come before the
    // end of the level string and nothing may follow it.
    EXPECT_NE(got.find(std::string(R"("level":")") + c.name + "\","), std::string::npos) << got;
  }
  // Off again, and pointing at a file keeps (or turns) it off.
  log_.EnableColour(false);
  log_.Error("m");
  EXPECT_EQ(out_.Take().find('\x1b'), std::string::npos);
  log_.EnableColour(true);
  log_.SetOutput(out_.fd());
  log_.Log(Level::kFatal, "m", SourceLocation::current());
  std::string got = out_.Take();
  EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
  EXPECT_NE(got.find(R"("level":"FATAL")"), std::string::npos) << got;
}

TEST_F(LoggerTest, OtherHeaders) {
  struct Case {
    const char* header;
    const char* want;  // with @ standing for the line number
  };
  // The expanded header decides the form, not the template. "${level} ${prefix}" ends in a brace
  // but expands to "ERROR porch", so a space and the bare message follow. A result ending in a
  // brace gets a message member instead, an empty one gets no space, and an unknown tag writes
  // nothing.
  const Case cases[] = {
      {"${level} ${prefix}", "ERROR porch msg\n"},
      {"", "msg\n"},
      {"[${short_file}:${line}]", "[logger_test.cpp:@] msg\n"},
      {"${unknown}|${level}", "|ERROR msg\n"},
      {R"({"l":"${level}"})", R"({"l":"ERROR","message":"msg"})"
                              "\n"},
      {"${prefix}:", "porch: msg\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(log_.SetHeader(c.header).ok()) << c.header;
    const int line = __LINE__ + 1;
    log_.Error("msg");
    std::string want = c.want;
    if (size_t at = want.find('@'); at != std::string::npos) {
      want.replace(at, 1, std::to_string(line));
    }
    EXPECT_EQ(out_.Take(), want) << c.header;
  }
  // The message is unquoted when the header does not end in "}".
  ASSERT_TRUE(log_.SetHeader("${level}").ok());
  log_.Error("a\tb");
  EXPECT_EQ(out_.Take(), "ERROR a\tb\n");
}

TEST_F(LoggerTest, TimeAndFileTags) {
  ASSERT_TRUE(log_.SetHeader("${time_rfc3339}|${long_file}").ok());
  log_.Error("m");
  std::string got = out_.Take();
  std::smatch m;
  // ${time_rfc3339} must come without a fraction, and ${long_file} as an absolute path, hence the
  // leading slash.
  static const std::regex kWant(
      R"re(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\|(/.*/web/log/logger_test\.cpp) m\n$)re");
  EXPECT_TRUE(std::regex_match(got, m, kWant)) << got;
}

TEST_F(LoggerTest, BadHeaderIsRefusedAndTheOldOneKept) {
  ::porch::Error err = log_.SetHeader("${level");
  EXPECT_EQ(err.Text(),
            R"(Cannot find end tag="}" in the template="${level" starting from "level")");
  const int line = __LINE__ + 1;
  // The line must still have the default layout, which shows that the failed compile left the old
  // template and its tags usable.
  log_.Error("still");
  std::string got = out_.Take(), time, rest;
  ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
  EXPECT_EQ(rest, Tail("ERROR", line, R"("message":"still")"));
}

TEST_F(LoggerTest, NameAndOutput) {
  EXPECT_EQ(log_.name(), "porch");
  EXPECT_EQ(log_.output(), out_.fd());
  log_.SetName("other");
  ASSERT_TRUE(log_.SetHeader("${prefix}").ok());
  log_.Error("x");
  EXPECT_EQ(out_.Take(), "other x\n");
  // This logger is only built and asked for its descriptor, so the test writes nothing to standard
  // output.
  EXPECT_EQ(Logger("porch").output(), 1);
}

TEST_F(LoggerTest, PanicWritesThenThrows) {
  try {
    log_.Panic("gone \"wrong\"");
    FAIL() << "Panic returned";
  } catch (const std::runtime_error& e) {
    // The exception carries the message as it was passed; only the written line has it escaped.
    EXPECT_STREQ(e.what(), "gone \"wrong\"");
  }
  std::string got = out_.Take(), time, rest;
  ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
  // Sixteen characters cover "level":"PANIC", with its comma. The line number is left out of the
  // comparison.
  EXPECT_EQ(rest.substr(0, 16), R"("level":"PANIC",)");
  EXPECT_NE(rest.find(R"("message":"gone \"wrong\""})"), std::string::npos) << rest;
}

TEST_F(LoggerTest, FatalWritesThenExitsWithStatus1) {
  log_.SetLevel(Level::kError);
  // The statement runs in a child process, so the exit does not end the test run. The empty
  // pattern accepts whatever the child prints to standard error.
  EXPECT_EXIT(log_.Fatal("listen tcp :5000: bind: address already in use"),
              ::testing::ExitedWithCode(1), "");
  // The child wrote to the same file before it exited.
  std::string got = out_.Take(), time, rest;
  ASSERT_TRUE(SplitTime(got, &time, &rest)) << got;
  EXPECT_NE(rest.find(R"("level":"FATAL","prefix":"porch","file":"logger_test.cpp","line":")"),
            std::string::npos)
      << rest;
  EXPECT_NE(rest.find(R"(","message":"listen tcp :5000: bind: address already in use"})"
                      "\n"),
            std::string::npos)
      << rest;
  // If the first line feed is also the last byte, there is just one line.
  EXPECT_EQ(got.find('\n'), got.size() - 1) << "exactly one line";
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Long messages, so that torn writes would show.
  const std::string pad(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        log_.Error(std::string("t")
                       .append(std::to_string(t))
                       .append(" i")
                       .append(std::to_string(i))
                       .append(" ")
                       .append(pad));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::string all = out_.Take();
  std::set<std::string> seen;
  size_t start = 0;
  static const std::regex kRest(
      R"re(^"level":"ERROR","prefix":"porch","file":"logger_test\.cpp","line":"\d+","message":"(t\d+ i\d+) p{300}"\}$)re");
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    // Text without a line feed at the end would be a cut-off line.
    ASSERT_NE(end, std::string::npos);
    std::string line = all.substr(start, end - start), time, rest;
    ASSERT_TRUE(SplitTime(line, &time, &rest)) << line;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rest, m, kRest)) << rest;
    // A repeated "t3 i17" fails here, and the count below must be 8 * 400 = 3200, so together they
    // catch doubled and lost lines.
    EXPECT_TRUE(seen.insert(m[1]).second) << m[1];
    start = end + 1;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace porch::web
