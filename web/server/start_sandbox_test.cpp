// Start on kernels that lack the restriction calls, and on ones whose calls
// fail: a filter of the test's own, installed in a child before Start, makes
// the calls fail as such a kernel would. Without a layer the server serves
// as before and prints nothing more; with a call that fails where the
// kernel has it, start-up ends in one fatal line with status 1.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lib/base/console.h"
#include "lib/base/fd.h"
#include "lib/sandbox/bpf.h"
#include "web/dispatch/app.h"
#include "web/log/banner.h"
#include "web/server/start.h"

namespace porch::web {
namespace {

// A call made to fail with `err`; when `arg` is 0 to 5, only when that
// argument is `value`.
struct Injected {
  int nr;
  int err;
  int arg = -1;
  uint32_t value = 0;
};

// Installs a filter that fails the `injected` calls and allows the rest.
bool InjectFailures(const std::vector<Injected>& injected) {
  sandbox::BpfProgram p;
  p.LoadNr();
  for (const Injected& i : injected) {
    const uint32_t fail = SECCOMP_RET_ERRNO | static_cast<uint32_t>(i.err);
    if (i.arg < 0) {
      p.JumpIfEqual(static_cast<uint32_t>(i.nr), 0, 1);
      p.Return(fail);
      continue;
    }
    p.JumpIfEqual(static_cast<uint32_t>(i.nr), 0, 4);
    p.LoadArgLow(i.arg);
    p.JumpIfEqual(i.value, 0, 1);
    p.Return(fail);
    p.Return(SECCOMP_RET_ALLOW);
  }
  p.Return(SECCOMP_RET_ALLOW);
  sock_fprog program = p.View();
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

std::string PlainBanner() {
  Colourer off(-1);
  std::string banner;
  AppendBanner(banner, off);
  return banner;
}

// Reads `fd` until `done` holds for what was read, or the end.
template <class Done>
std::string ReadUntil(int fd, Done done) {
  std::string got;
  char buf[4096];
  while (!done(got)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The answer to one request on a new connection to `port`.
std::string Fetch(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return "";
  const std::string request = "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (write(fd.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return "";
  }
  return ReadUntil(fd.get(), [](const std::string&) { return false; });
}

// The value of `key` ("Seccomp_filters:") in /proc/`pid`/status.
std::string StatusField(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size()));
  }
  return "";
}

TEST(StartSandboxTest, MissingLayersServeAndFailingCallsAreFatal) {
  constexpr int kCreate = SYS_landlock_create_ruleset;
  constexpr int kAdd = SYS_landlock_add_rule;
  constexpr int kRestrict = SYS_landlock_restrict_self;
  constexpr int kSeccomp = SYS_seccomp;
  struct Case {
    const char* what;
    std::vector<Injected> injected;
    // Serving: the filters the process runs under (the test's, and porch's
    // own when seccomp was applied). Else the message of the fatal line.
    const char* filters;
    const char* fatal;
  };
  const Case cases[] = {
      {"no Landlock", {{kCreate, ENOSYS}, {kAdd, ENOSYS}, {kRestrict, ENOSYS}}, "2", nullptr},
      {"Landlock not enabled at boot", {{kCreate, EOPNOTSUPP}}, "2", nullptr},
      {"no seccomp", {{kSeccomp, ENOSYS}}, "1", nullptr},
      {"no seccomp filters", {{kSeccomp, EINVAL}}, "1", nullptr},
      {"neither", {{kCreate, ENOSYS}, {kSeccomp, ENOSYS}}, "1", nullptr},
      {"a supervisor's filter refuses them",
       {{kCreate, EPERM}, {kAdd, EPERM}, {kRestrict, EPERM}, {kSeccomp, EPERM}},
       "1",
       nullptr},
      {"no_new_privs refused",
       {{SYS_prctl, EINVAL, 0, PR_SET_NO_NEW_PRIVS}},
       nullptr,
       "sandbox: prctl(PR_SET_NO_NEW_PRIVS): invalid argument"},
      // The version query passes; the ruleset itself (no flags) fails.
      {"the ruleset refused",
       {{kCreate, EINVAL, 2, 0}},
       nullptr,
       "sandbox: landlock_create_ruleset: invalid argument"},
      {"no memory for the domain",
       {{kRestrict, ENOMEM}},
       nullptr,
       "sandbox: landlock_restrict_self: cannot allocate memory"},
      {"no memory for the filter",
       {{kSeccomp, ENOMEM, 0, SECCOMP_SET_MODE_FILTER}},
       nullptr,
       "sandbox: seccomp: cannot allocate memory"},
  };
  const std::string banner = PlainBanner();
  const std::regex listening("\xE2\x87\xA8 http server started on 127\\.0\\.0\\.1:(\\d+)\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Both standard streams into the pipe, as a supervisor would collect
      // them.
      dup2(writeEnd.get(), 1);
      dup2(writeEnd.get(), 2);
      if (!InjectFailures(c.injected)) _exit(99);
      App app;
      Error err = Start(app, "127.0.0.1:0");
      app.logger().Fatal(err.Text());
    }
    writeEnd.Reset();
    std::string got = ReadUntil(readEnd.get(), [&](const std::string& s) {
      return s.size() > banner.size() && s.back() == '\n';
    });
    ASSERT_GT(got.size(), banner.size()) << got;
    EXPECT_EQ(got.substr(0, banner.size()), banner);
    std::smatch m;
    const std::string message = got.substr(banner.size());
    ASSERT_TRUE(std::regex_search(message, m, listening)) << message;
    ASSERT_EQ(m.position(0), 0);
    const std::string rest = message.substr(static_cast<size_t>(m.length(0)));

    int status = 0;
    if (c.fatal == nullptr) {
      EXPECT_EQ(rest, "");
      EXPECT_EQ(Fetch(std::stoi(m[1])).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
      EXPECT_EQ(StatusField(child, "NoNewPrivs:"), "1");
      EXPECT_EQ(StatusField(child, "Seccomp_filters:"), c.filters);
      kill(child, SIGKILL);
      // Nothing more was printed while serving.
      EXPECT_EQ(ReadUntil(readEnd.get(), [](const std::string&) { return false; }), "");
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
      continue;
    }
    std::string line = rest + ReadUntil(readEnd.get(), [](const std::string&) { return false; });
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::regex head(
        "^\\{\"time\":\"[^\"]+\",\"level\":\"FATAL\",\"prefix\":\"porch\","
        "\"file\":\"start_sandbox_test\\.cpp\",\"line\":\"\\d+\",");
    EXPECT_TRUE(std::regex_search(line, m, head) && m.position(0) == 0) << line;
    EXPECT_EQ(line.substr(line.find("\"message\"")),
              "\"message\":\"" + std::string(c.fatal) + "\"}\n");
  }
}

}  // namespace
}  // namespace porch::web
