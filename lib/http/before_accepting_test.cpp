// ServerConfig::beforeAccepting: run once every worker thread runs, before
// any connection is taken; its failure ends RunServer without serving.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fd.h"
#include "lib/http/server.h"

namespace porch::http {
namespace {

class CountingHandler final : public Handler {
 public:
  void ServeHttp(Request&, Response& response) override {
    calls.fetch_add(1);
    (void)response.Write("served");
  }
  std::atomic<int> calls{0};
};

// A connected client socket to `listener`, -1 on failure.
UniqueFd ConnectTo(const Listener& listener) {
  const std::string& address = listener.localAddress();
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    return UniqueFd();
  }
  return fd;
}

// The thread ids of the workers that run besides the first ("http-N").
std::vector<pid_t> WorkerThreads() {
  std::vector<pid_t> tids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("http-", 0) == 0) {
      tids.push_back(std::stoi(task.path().filename()));
    }
  }
  return tids;
}

// The number of CPUs thread `tid` may run on.
int CpusOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return -1;
  return CPU_COUNT(&set);
}

// The system call thread `tid` is blocked in, once it blocks; -1 when it
// keeps running.
long BlockedIn(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  for (int tries = 0; tries < 100'000; ++tries) {
    std::ifstream in(path);
    long nr = -1;
    if (in >> nr && nr >= 0) return nr;
    std::this_thread::yield();
  }
  return -1;
}

// True when a connection waits on `listener` to be accepted; waits for
// one that is on its way through the loopback device.
bool Pending(const Listener& listener) {
  pollfd p = {listener.fd(), POLLIN, 0};
  return poll(&p, 1, 10'000) == 1;
}

class BeforeAcceptingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Listener::Listen("tcp", "127.0.0.1:0", &listener).ok());
    config.handler = &handler;
  }
  Listener listener;
  CountingHandler handler;
  ServerConfig config;
};

// With one worker per CPU (the default), each is on its own CPU by then.
TEST_F(BeforeAcceptingTest, RunsOnceWithEveryWorkerOnItsCpuAndNothingAccepted) {
  const int cpus = CpusOf(0);
  ASSERT_GT(cpus, 0);
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  size_t workersThen = 0;
  std::vector<int> cpusThen;
  std::vector<long> blockedIn;
  bool pendingThen = false;
  UniqueFd client;
  config.beforeAccepting = [&] {
    ranOn = std::this_thread::get_id();
    std::vector<pid_t> workers = WorkerThreads();
    workersThen = workers.size();
    cpusThen.push_back(CpusOf(0));
    for (pid_t tid : workers) {
      cpusThen.push_back(CpusOf(tid));
      // Waiting to be let go, not for connections.
      blockedIn.push_back(BlockedIn(tid));
    }
    // A connection made now stays in the queue: no worker accepts yet.
    client = ConnectTo(listener);
    pendingThen = client.valid() && Pending(listener);
    runs.fetch_add(1);
    return Error();
  };
  Error result;
  std::thread::id serving;
  std::thread t([&] {
    serving = std::this_thread::get_id();
    result = RunServer(listener, config);
  });

  // The connection made in the hook is served once it returns.
  while (runs.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(client.valid());
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(client.get(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(client.get(), buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("\r\n\r\nserved"), std::string::npos) << got;

  shutdown(listener.fd(), SHUT_RDWR);
  t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(ranOn, serving);
  EXPECT_EQ(workersThen, static_cast<size_t>(cpus - 1));  // the workers besides the first
  if (cpus > 1) {
    EXPECT_EQ(cpusThen, std::vector<int>(static_cast<size_t>(cpus), 1));
  }
  EXPECT_EQ(blockedIn, std::vector<long>(workersThen, SYS_futex));
  EXPECT_TRUE(pendingThen);
  EXPECT_EQ(handler.calls.load(), 1);
}

TEST_F(BeforeAcceptingTest, AFailureEndsServeUnserved) {
  config.workers = 3;
  UniqueFd client;
  size_t workersThen = 0;
  config.beforeAccepting = [&] {
    workersThen = WorkerThreads().size();
    client = ConnectTo(listener);
    return Error::Plain("cannot restrict");
  };
  Error result = RunServer(listener, config);
  EXPECT_EQ(result.Text(), "cannot restrict");
  // The workers ran, are gone, and the connection was never taken.
  EXPECT_EQ(workersThen, 2u);
  EXPECT_TRUE(WorkerThreads().empty());
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(Pending(listener));
  EXPECT_EQ(handler.calls.load(), 0);
}

}  // namespace
}  // namespace porch::http
