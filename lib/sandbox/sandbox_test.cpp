// The restriction applied for real, each case in a child process of its
// own: what still works and what is refused, with Landlock alone and with
// every layer. Cases that need a Landlock right this kernel lacks are
// skipped, saying so.

#include "lib/sandbox/sandbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "lib/base/fd.h"
#include "lib/base/stacktrace.h"
#include "lib/sandbox/landlock.h"
#include "lib/sandbox/policy.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace porch::sandbox {
namespace {

namespace fs = std::filesystem;

// What a case's operation gave: 0 for success, else an errno value, or one
// of these.
constexpr int kWrongResult = -1;    // it ran, but did not do what it should
constexpr int kKilled = -2;         // the process was ended by SIGSYS
constexpr int kRan = -3;            // another program ran in its place
constexpr int kNoAnswer = -4;       // the child ended without a word
constexpr int kNotRestricted = -5;  // a restriction step failed

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The world each case runs in, made by the parent: a directory of the
// test's own with a file, a directory to list and a symbolic link to a file
// in another directory (outside any site), and a loopback listener.
struct World {
  World() {
    char a[] = "/tmp/porch-sandbox-XXXXXX";
    char b[] = "/tmp/porch-outside-XXXXXX";
    dir = mkdtemp(a);
    outside = mkdtemp(b);
    std::ofstream(dir + "/file") << "inside";
    // Truncated where Landlock alone lets it be.
    std::ofstream(dir + "/spare") << "spare";
    std::ofstream(outside + "/target") << "outside";
    fs::create_directory(dir + "/listed");
    std::ofstream(dir + "/listed/one") << "1";
    std::ofstream(dir + "/listed/two") << "2";
    fs::create_symlink(outside + "/target", dir + "/link");
    listener.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in in = Loopback(0);
    socklen_t len = sizeof in;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
        listen(listener.get(), 8) == 0 &&
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&in), &len) == 0) {
      port = ntohs(in.sin_port);
    }
  }
  ~World() {
    fs::remove_all(dir);
    fs::remove_all(outside);
  }
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return in;
  }

  std::string dir;
  std::string outside;
  UniqueFd listener;
  uint16_t port = 0;
};

// What the child opens before it restricts itself.
struct Held {
  UniqueFd log;     // a file opened for writing
  UniqueFd client;  // a TCP socket, not connected
  UniqueFd server;  // a TCP socket, not bound
};

int Errno(int result) { return result == 0 ? 0 : errno; }

int ReadIs(const std::string& path, const std::string& want) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char buf[64];
  ssize_t n = read(fd.get(), buf, sizeof buf);
  if (n < 0) return errno;
  return std::string(buf, static_cast<size_t>(n)) == want ? 0 : kWrongResult;
}

int OpenFor(const std::string& path, int flags) {
  UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, 0600));
  return fd.valid() ? 0 : errno;
}

int List(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return errno;
  std::set<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d)) names.insert(e->d_name);
  int err = errno;
  closedir(d);
  if (err != 0) return err;
  return names == std::set<std::string>{".", "..", "one", "two"} ? 0 : kWrongResult;
}

int Execute() {
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  execve("/bin/true", argv, environ);
  return errno;
}

// The first frame of a trace taken here: this function's name, and its
// file and line where the build has debug information.
[[gnu::noinline]] std::string FrameOfATrace() {
  std::string trace;
  AppendStackTrace(trace);
  return trace.substr(0, trace.find('\n'));
}

enum class Layers { kLandlock, kAll };

// A child that the filter ends leaves no core file behind.
void NoCoreDump() {
  rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Runs `op` in a child restricted to `layers` and returns what it gave;
// `before` runs before the first step, `between` between the two.
int InChild(Layers layers, const World& w, const std::function<int(Held&)>& op,
            const std::function<void()>& before = {}, const std::function<void()>& between = {}) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return kNoAnswer;
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);
  pid_t child = fork();
  if (child < 0) return kNoAnswer;
  if (child == 0) {
    readEnd.Reset();
    NoCoreDump();
    Held held;
    held.log.Reset(open((w.dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    held.client.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    held.server.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (before) before();
    Error err = RestrictFileSystemAndNetwork();
    if (err.ok() && between) between();
    if (err.ok() && layers == Layers::kAll) err = RestrictSystemCalls();
    int result = err.ok() ? op(held) : kNotRestricted;
    (void)!write(writeEnd.get(), &result, sizeof result);
    _exit(0);
  }
  writeEnd.Reset();
  int result = kNoAnswer;
  bool answered = read(readEnd.get(), &result, sizeof result) == sizeof result;
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return kKilled;
  if (!answered && WIFEXITED(status) && WEXITSTATUS(status) == 0) return kRan;
  return result;
}

std::string Name(int result) {
  switch (result) {
    case 0:
      return "success";
    case kWrongResult:
      return "a wrong result";
    case kKilled:
      return "killed by SIGSYS";
    case kRan:
      return "another program ran";
    case kNoAnswer:
      return "no answer";
    case kNotRestricted:
      return "a restriction step failed";
    default:
      return strerrordesc_np(result);
  }
}

TEST(SandboxTest, WhatStillWorksAndWhatIsRefused) {
  int abi = 0;
  ASSERT_TRUE(LandlockAbi(&abi).ok());
  World w;
  ASSERT_NE(w.port, 0);
  const std::string& d = w.dir;
  // What the restricted trace must read like: the unrestricted one.
  const std::string frame = FrameOfATrace();
  ASSERT_NE(frame.find("FrameOfATrace"), std::string::npos) << frame;
  const pid_t self = getpid();
  const int kExecveWithAll = kSanitizerRuntime ? EPERM : kKilled;
  struct Case {
    const char* what;
    std::function<int(Held&)> op;
    int landlockAbi;  // the Landlock version the case needs
    int withLandlock;
    int withAll;
  };
  const Case cases[] = {
      {"reading a file outside any site",
       [&](Held&) { return ReadIs(w.outside + "/target", "outside"); }, 0, 0, 0},
      {"reading through a symbolic link", [&](Held&) { return ReadIs(d + "/link", "outside"); }, 0,
       0, 0},
      {"listing a directory", [&](Held&) { return List(d + "/listed"); }, 0, 0, 0},
      {"the panic trace", [&](Held&) { return FrameOfATrace() == frame ? 0 : kWrongResult; }, 0, 0,
       0},
      {"an already open descriptor writes",
       [](Held& h) { return write(h.log.get(), "still", 5) == 5 ? 0 : errno; }, 0, 0, 0},
      {"opening a file for writing", [&](Held&) { return OpenFor(d + "/file", O_WRONLY); }, 1,
       EACCES, EACCES},
      {"creating a file", [&](Held&) { return OpenFor(d + "/new", O_WRONLY | O_CREAT); }, 1, EACCES,
       EACCES},
      {"making a directory", [&](Held&) { return Errno(mkdir((d + "/made").c_str(), 0700)); }, 1,
       EACCES, EPERM},
      {"unlinking a file", [&](Held&) { return Errno(unlink((d + "/file").c_str())); }, 1, EACCES,
       EPERM},
      {"renaming a file",
       [&](Held&) { return Errno(rename((d + "/file").c_str(), (d + "/moved").c_str())); }, 1,
       EACCES, EPERM},
      {"linking a file",
       [&](Held&) { return Errno(link((d + "/file").c_str(), (d + "/linked").c_str())); }, 1,
       EACCES, EPERM},
      // Truncation is the system-call filter's to refuse: Landlock alone
      // lets it through.
      {"truncating a file", [&](Held&) { return Errno(truncate((d + "/spare").c_str(), 0)); }, 0, 0,
       EPERM},
      {"truncating on open", [&](Held&) { return OpenFor(d + "/spare", O_RDONLY | O_TRUNC); }, 0, 0,
       EPERM},
      {"running /bin/true", [](Held&) { return Execute(); }, 1, EACCES, kExecveWithAll},
      {"connecting to the test's listener",
       [&](Held& h) {
         sockaddr_in in = World::Loopback(w.port);
         return Errno(connect(h.client.get(), reinterpret_cast<sockaddr*>(&in), sizeof in));
       },
       4, EACCES, EPERM},
      {"binding a new port",
       [](Held& h) {
         sockaddr_in in = World::Loopback(0);
         return Errno(bind(h.server.get(), reinterpret_cast<sockaddr*>(&in), sizeof in));
       },
       4, EACCES, EPERM},
      {"signalling another process", [&](Held&) { return Errno(kill(self, 0)); }, 6, EPERM, EPERM},
      {"creating a socket",
       [](Held&) {
         UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
         return fd.valid() ? 0 : errno;
       },
       0, 0, kKilled},
      {"executable memory",
       [](Held&) {
         void* m = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (m == MAP_FAILED) return errno;
         munmap(m, 4096);
         return 0;
       },
       0, 0, EPERM},
      {"a call off the list",
       [](Held&) { return Errno(static_cast<int>(syscall(SYS_getcwd, nullptr, 0))); }, 0, ERANGE,
       EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (abi < c.landlockAbi) {
      std::cout << "[  SKIPPED ] " << c.what << ": needs Landlock ABI " << c.landlockAbi
                << ", this kernel has " << abi << "\n";
      continue;
    }
    EXPECT_EQ(Name(InChild(Layers::kLandlock, w, c.op)), Name(c.withLandlock)) << "Landlock alone";
    EXPECT_EQ(Name(InChild(Layers::kAll, w, c.op)), Name(c.withAll)) << "every layer";
  }
  // Nothing was changed, and the open descriptor's writes arrived.
  EXPECT_EQ(Slurp(d + "/file"), "inside");
  EXPECT_FALSE(fs::exists(d + "/new"));
  EXPECT_FALSE(fs::exists(d + "/made"));
  EXPECT_FALSE(fs::exists(d + "/moved"));
  EXPECT_FALSE(fs::exists(d + "/linked"));
  EXPECT_EQ(Slurp(d + "/log"), "stillstill");
}

// Threads that run when the system calls are restricted are held as well;
// threads that would run when Landlock comes could not be, which is an
// error.
TEST(SandboxTest, EveryThreadIsRestricted) {
  World w;
  std::atomic<bool> running{false};
  std::atomic<bool> go{false};
  std::string status;
  std::thread worker;
  // Returns once the thread runs its own code (a thread still being set up
  // by the C library makes calls that serving never makes).
  auto start = [&] {
    worker = std::thread([&] {
      running = true;
      running.notify_all();
      go.wait(false);
      status = Slurp("/proc/thread-self/status");
    });
    running.wait(false);
  };
  auto check = [&](Held&) {
    go = true;
    go.notify_all();
    worker.join();
    bool held = status.find("NoNewPrivs:\t1\n") != std::string::npos &&
                status.find("Seccomp:\t2\n") != std::string::npos;
    return held ? 0 : kWrongResult;
  };
  EXPECT_EQ(Name(InChild(Layers::kAll, w, check, {}, start)), Name(0));
  int abi = 0;
  ASSERT_TRUE(LandlockAbi(&abi).ok());
  if (abi > 0) {
    int early = InChild(
        Layers::kAll, w, [](Held&) { return 0; },
        [&] {
          start();
          worker.detach();
        });
    EXPECT_EQ(Name(early), Name(kNotRestricted));
  }
}

#if PORCH_SANITIZER_RUNTIME
// The runtime's reports still come out whole and symbolised from a
// restricted process.

// Runs `fault` in a child restricted with every layer and returns what the
// child wrote to standard error; *status is its wait status.
std::string ReportOf(const std::function<void()>& fault, int* status) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  pid_t child = fork();
  if (child < 0) return "";
  if (child == 0) {
    dup2(writeEnd.get(), 2);
    NoCoreDump();
    if (!RestrictFileSystemAndNetwork().ok() || !RestrictSystemCalls().ok()) _exit(99);
    fault();
    _exit(0);
  }
  writeEnd.Reset();
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(readEnd.get(), buf, sizeof buf)) > 0;) {
    report.append(buf, static_cast<size_t>(n));
  }
  waitpid(child, status, 0);
  return report;
}

// A frame that names `function` and its place in this file.
bool HasFrame(const std::string& report, const std::string& function) {
  std::regex frame("#\\d+ 0x[0-9a-f]+ in [^\\n]*" + function +
                   "[^\\n]* [^\\n]*sandbox_test\\.cpp:\\d+");
  return std::regex_search(report, frame);
}

// Keeps the faults below from being optimised away.
volatile int sink;

#if defined(__SANITIZE_ADDRESS__)
[[gnu::noinline]] void OverflowTheHeap() {
  static char* volatile block;
  block = new char[8];
  std::memset(block, 0, 9 + sink);
  delete[] block;
}

[[gnu::noinline]] void LoseMemory() {
  static char* volatile lost;
  lost = new char[64];
  lost[sink] = 1;
  lost = nullptr;
}

TEST(SandboxTest, AddressSanitizerReportsAreSymbolised) {
  int status = 0;
  std::string report = ReportOf(OverflowTheHeap, &status);
  EXPECT_NE(report.find("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos)
      << report;
  EXPECT_TRUE(HasFrame(report, "OverflowTheHeap")) << report;
  EXPECT_FALSE(WIFSIGNALED(status)) << report;
}

// The leak check at exit runs a tracer thread that stops the others.
TEST(SandboxTest, LeakSanitizerReportsAreSymbolised) {
  int status = 0;
  std::string report = ReportOf(
      [] {
        LoseMemory();
        __lsan_do_leak_check();
      },
      &status);
  EXPECT_NE(report.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos)
      << report;
  EXPECT_TRUE(HasFrame(report, "LoseMemory")) << report;
  EXPECT_FALSE(WIFSIGNALED(status)) << report;
}
#endif

// Present when the undefined-behaviour runtime is linked in.
extern "C" [[gnu::weak]] void __ubsan_handle_add_overflow_abort(void*, void*, void*);

[[gnu::noinline]] void OverflowASum(int a) { sink = a + std::numeric_limits<int>::max(); }

TEST(SandboxTest, UndefinedBehaviourReportsAreSymbolised) {
  if (__ubsan_handle_add_overflow_abort == nullptr) GTEST_SKIP() << "built without UBSan";
  int status = 0;
  std::string report = ReportOf([] { OverflowASum(sink + 1); }, &status);
  EXPECT_TRUE(std::regex_search(report, std::regex("sandbox_test\\.cpp:\\d+:\\d+: runtime error: "
                                                   "signed integer overflow")))
      << report;
  const char* options = getenv("UBSAN_OPTIONS");
  if (options != nullptr && std::strstr(options, "print_stacktrace=1") != nullptr) {
    EXPECT_TRUE(HasFrame(report, "OverflowASum")) << report;
  }
  EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << report << status;
}
#endif

}  // namespace
}  // namespace porch::sandbox
