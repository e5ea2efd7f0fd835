// Task<T> in the shapes a connection uses: a Task<void> that awaits a
// Task<bool> and then, if it said so, another Task<void>, from a loop, with
// frames of several sizes, finishing with and without suspending.

#include "lib/http/task.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <coroutine>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace porch::http {
namespace {

// Coroutines that pause wait here until the test resumes them, in order.
struct Scheduler {
  struct Pause {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> self) { scheduler.paused.push_back(self); }
    void await_resume() const noexcept {}
    Scheduler& scheduler;
  };
  Pause Wait() { return Pause{*this}; }
  void RunAll() {
    while (!paused.empty()) {
      std::coroutine_handle<> next = paused.front();
      paused.erase(paused.begin());
      next.resume();
    }
  }
  std::vector<std::coroutine_handle<>> paused;
};

struct Case {
  const char* name;
  bool sendPauses;    // the Task<bool> suspends before it answers
  bool sendSucceeds;  // what it answers
  bool lingerPauses;  // the Task<void> after it suspends
};

struct Rig {
  Scheduler scheduler;
  Case c;
  int sent = 0;
  int lingered = 0;
  int refused = 0;
  int rounds = 0;
};

// Frames of different sizes: Pad bytes live across the suspension.
template <size_t Pad>
Task<bool> SendAll(Rig* rig) {
  std::array<char, Pad> pad{};
  pad[Pad - 1] = 1;
  if (rig->c.sendPauses) co_await rig->scheduler.Wait();
  rig->sent += pad[Pad - 1];
  co_return rig->c.sendSucceeds;
}

template <size_t Pad>
Task<void> Linger(Rig* rig) {
  std::array<char, Pad> pad{};
  pad[0] = 1;
  if (rig->c.lingerPauses) co_await rig->scheduler.Wait();
  rig->lingered += pad[0];
}

template <size_t Pad>
Task<void> Refuse(Rig* rig) {
  ++rig->refused;
  bool sent = co_await SendAll<Pad>(rig);
  if (sent) co_await Linger<Pad * 2>(rig);
}

template <size_t Pad>
Task<void> Loop(Rig* rig, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    co_await Refuse<Pad>(rig);
    ++rig->rounds;
  }
}

constexpr Case kCases[] = {
    {"inline, sent", false, true, false}, {"inline, not sent", false, false, false},
    {"send pauses", true, true, false},   {"linger pauses", false, true, true},
    {"both pause", true, true, true},     {"send pauses, not sent", true, false, true},
};

template <size_t Pad>
void RunCases() {
  constexpr int kRounds = 300;  // more than the pool keeps of one size
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.c = c;
    std::coroutine_handle<> top = Loop<Pad>(&rig, kRounds).Detach();
    top.resume();
    rig.scheduler.RunAll();
    EXPECT_EQ(rig.rounds, kRounds);
    EXPECT_EQ(rig.refused, kRounds);
    EXPECT_EQ(rig.sent, kRounds);
    EXPECT_EQ(rig.lingered, c.sendSucceeds ? kRounds : 0);
  }
}

TEST(TaskTest, NestedAwaitsRunWhetherOrNotTheySuspend) {
  RunCases<1>();
  RunCases<100>();
  RunCases<1000>();
  RunCases<5000>();  // bigger than any size the pool recycles
}

// The shape g++ 12 lays out wrongly (see task.h): no declaration in the
// body, a co_await in a condition. It must either work or stop the process
// with the message, never run on with a frame it misreads.
Task<void> RefuseWithoutLocals(Rig* rig) {
  ++rig->refused;
  if (co_await SendAll<8>(rig)) co_await Linger<8>(rig);
}

void RunShapeAndExit() {
  Rig rig;
  rig.c = Case{"", true, true, true};
  std::coroutine_handle<> top = RefuseWithoutLocals(&rig).Detach();
  top.resume();
  rig.scheduler.RunAll();
  bool right = rig.refused == 1 && rig.sent == 1 && rig.lingered == 1;
  std::_Exit(right ? 0 : 1);
}

bool RanRightOrAborted(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
         (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}

TEST(TaskTest, AMisplacedFrameStopsBeforeItRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunShapeAndExit(), RanRightOrAborted, "^$|the compiler laid the frame out wrongly");
}

}  // namespace
}  // namespace porch::http
