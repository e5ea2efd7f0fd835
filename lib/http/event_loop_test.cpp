// The worker's event loop and the coroutine task type, on socket pairs.

#include "lib/http/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/http/task.h"

namespace porch::http {
namespace {

// Calls a function once a round.
class FunctionSource final : public EventSource {
 public:
  explicit FunctionSource(std::function<bool()> poll) : poll_(std::move(poll)) {}
  bool Poll() override { return poll_(); }

 private:
  std::function<bool()> poll_;
};

// Runs the loop on this thread until the test's coroutine stops it, or
// stops it after a while so that a lost wake-up fails instead of hanging.
// Returns false on the time-out.
bool RunWithDeadline(EventLoop& loop, EventSource& source) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::atomic<bool> timedOut{false};
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
      timedOut = true;
      loop.Stop();
    }
  });
  loop.Run(source);
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  return !timedOut;
}

// A connected pair of sockets; the loop under test watches the first one.
struct SocketPair {
  SocketPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    waiter.fd = fds[0];
  }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
  IoWaiter waiter;
};

Task<int> Immediate(int value) { co_return value; }

Task<int> Throws() {
  throw std::runtime_error("boom");
  co_return 0;
}

Task<void> SumMany(long count, long* sum, EventLoop* loop) {
  // Tasks that finish without suspending, awaited in a loop: symmetric
  // transfer keeps the stack flat however many there are.
  for (long i = 0; i < count; ++i) *sum += co_await Immediate(1);
  try {
    co_await Throws();
  } catch (const std::runtime_error& e) {
    *sum = -*sum;
  }
  loop->Stop();
}

TEST(TaskTest, ValuesAndExceptionsReachTheAwaiter) {
  EventLoop loop;
  long sum = 0;
  FunctionSource idle([] { return false; });
  std::coroutine_handle<> h = SumMany(1'000'000, &sum, &loop).Detach();
  h.resume();
  ASSERT_TRUE(RunWithDeadline(loop, idle));
  EXPECT_EQ(sum, -1'000'000);
}

// A byte written by the source while the coroutine is not waiting on the
// socket: the edge is remembered, so the later wait returns at once.
Task<void> ReadAfterMissedEdge(EventLoop& loop, IoWaiter& waiter, std::atomic<int>* step,
                               char* got) {
  bool ok = co_await loop.Writable(waiter);  // joins epoll; writable at once
  EXPECT_TRUE(ok);
  // The source writes in the round after this one, while the coroutine is
  // queued to run again rather than waiting on the socket.
  co_await loop.Yield();
  step->store(1);
  co_await loop.Yield();
  ok = co_await loop.Readable(waiter);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read(waiter.fd, got, 1), 1);
  loop.Stop();
}

TEST(EventLoopTest, RemembersAnEdgeThatCameWhileNobodyWaited) {
  SocketPair pair;
  EventLoop loop;
  IoWaiter& waiter = pair.waiter;
  std::atomic<int> step{0};
  char got = 0;
  FunctionSource source([&] {
    if (step.load() != 1) return false;
    step = 2;
    EXPECT_EQ(write(pair.fds[1], "x", 1), 1);
    return true;
  });
  std::coroutine_handle<> h = ReadAfterMissedEdge(loop, waiter, &step, &got).Detach();
  h.resume();
  ASSERT_TRUE(RunWithDeadline(loop, source));
  EXPECT_EQ(got, 'x');
}

// Bytes and the end of input that came in one edge: the read that takes
// the bytes does not show the end, and no edge will come again.
Task<void> ReadToEnd(EventLoop& loop, IoWaiter& waiter, std::string* got) {
  for (;;) {
    char buf[64];
    ssize_t n = read(waiter.fd, buf, sizeof buf);
    if (n > 0) {
      got->append(buf, static_cast<size_t>(n));
      // Short: in the general case the socket is now empty; here its end
      // is still to be read.
      if (!co_await loop.Readable(waiter)) break;
      continue;
    }
    if (n == 0) break;
    if (!co_await loop.Readable(waiter)) break;
  }
  loop.Stop();
}

TEST(EventLoopTest, EndOfInputBehindTheLastBytesIsNotLost) {
  SocketPair pair;
  EventLoop loop;
  IoWaiter& waiter = pair.waiter;
  std::string got;
  std::coroutine_handle<> h = ReadToEnd(loop, waiter, &got).Detach();
  h.resume();  // nothing to read yet: waits, registered
  ASSERT_EQ(write(pair.fds[1], "ab", 2), 2);
  shutdown(pair.fds[1], SHUT_WR);
  FunctionSource idle([] { return false; });
  ASSERT_TRUE(RunWithDeadline(loop, idle));
  EXPECT_EQ(got, "ab");
}

Task<void> SleepThenStop(EventLoop& loop, int64_t nanos,
                         std::chrono::steady_clock::duration* slept) {
  auto start = std::chrono::steady_clock::now();
  co_await loop.Sleep(nanos);
  *slept = std::chrono::steady_clock::now() - start;
  loop.Stop();
}

TEST(EventLoopTest, SleepResumesNoEarlierThanAsked) {
  EventLoop loop;
  std::chrono::steady_clock::duration slept{};
  std::coroutine_handle<> h = SleepThenStop(loop, 20'000'000, &slept).Detach();
  h.resume();
  FunctionSource idle([] { return false; });
  ASSERT_TRUE(RunWithDeadline(loop, idle));
  EXPECT_GE(slept, std::chrono::milliseconds(20));
}

// Reads bytes as they come, waiting whenever the socket is empty.
Task<void> ReadBytes(EventLoop& loop, IoWaiter& waiter, std::atomic<int>* seen) {
  for (;;) {
    char c;
    if (read(waiter.fd, &c, 1) == 1) {
      seen->fetch_add(1);
      continue;
    }
    if (!co_await loop.Readable(waiter)) co_return;
  }
}

TEST(EventLoopTest, SocketsAndWakeUpsFromOtherThreadsResumeASleepingLoop) {
  SocketPair pair;
  EventLoop loop;
  IoWaiter& waiter = pair.waiter;
  constexpr int kEach = 100;
  std::atomic<int> seen{0};
  std::atomic<int> queued{0};
  int taken = 0;
  // Stops once everything arrived; the last arrival is a wake-up, so a
  // lost one leaves the loop asleep until the deadline.
  FunctionSource source([&] {
    int n = queued.exchange(0);
    taken += n;
    if (taken == kEach && seen.load() == kEach) loop.Stop();
    return n > 0;
  });
  std::thread writer([&] {
    for (int i = 0; i < 2 * kEach; ++i) {
      // Long enough for the loop to fall asleep in between.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (i % 2 == 0) {
        EXPECT_EQ(write(pair.fds[1], "y", 1), 1);
      } else {
        queued.fetch_add(1);
        loop.Wake();
      }
    }
  });
  std::coroutine_handle<> h = ReadBytes(loop, waiter, &seen).Detach();
  h.resume();
  bool inTime = RunWithDeadline(loop, source);
  writer.join();
  ASSERT_TRUE(inTime);
  EXPECT_EQ(seen.load(), kEach);
  EXPECT_EQ(taken, kEach);
  h.destroy();  // still waiting for bytes
}

// A parked socket holds no coroutine: the loop calls its resume function
// when bytes come, and again after it parks once more; a socket with an
// edge not yet taken is not parked.
struct ParkedSocket : IoWaiter {
  EventLoop* loop = nullptr;
  int wakes = 0;
  std::string got;
  static void Resume(IoWaiter& waiter) {
    auto& self = static_cast<ParkedSocket&>(waiter);
    ++self.wakes;
    char buf[64];
    ssize_t n;
    while ((n = read(self.fd, buf, sizeof buf)) > 0) self.got.append(buf, static_cast<size_t>(n));
    if (n == 0 || self.got.size() >= 2) {
      self.loop->Stop();
    } else {
      EXPECT_TRUE(self.loop->Park(self, &ParkedSocket::Resume));
    }
  }
};

TEST(EventLoopTest, AParkedSocketIsResumedOnEachEdge) {
  SocketPair pair;
  EventLoop loop;
  ParkedSocket socket;
  socket.fd = pair.fds[0];
  socket.loop = &loop;
  ASSERT_TRUE(loop.Park(socket, &ParkedSocket::Resume));
  int step = 0;
  FunctionSource source([&] {
    // One byte in each of two rounds where the socket is parked.
    if (step < 2 && socket.wakes == step) {
      EXPECT_EQ(write(pair.fds[1], step == 0 ? "a" : "b", 1), 1);
      ++step;
      return true;
    }
    return false;
  });
  ASSERT_TRUE(RunWithDeadline(loop, source));
  EXPECT_EQ(socket.got, "ab");
  EXPECT_EQ(socket.wakes, 2);

  // An edge that came while nobody waited: the caller must read, not park.
  SocketPair other;
  EXPECT_EQ(write(other.fds[1], "c", 1), 1);
  ParkedSocket late;
  late.fd = other.fds[0];
  late.readable = true;
  EXPECT_FALSE(loop.Park(late, &ParkedSocket::Resume));
  EXPECT_EQ(late.parked, nullptr);
}

}  // namespace
}  // namespace porch::http
