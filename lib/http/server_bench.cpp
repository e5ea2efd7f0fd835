// The server end to end over loopback: one keep-alive round trip, a burst of
// pipelined requests, and the memory an idle keep-alive connection costs.
//
//   idle memory: a forked server holds 10,000 keep-alive connections that
//   have each been answered once; the counter rss_per_conn is the growth of
//   its resident set divided by the connections. Needs a descriptor limit
//   of about 10,100 in each process (the hard limit is raised to if it can).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/server.h"

namespace porch::http {
namespace {

// Answers like the site's 404: a small JSON body.
class SmallHandler final : public Handler {
 public:
  void ServeHttp(Request&, Response& response) override {
    response.header().Set("Content-Type", "application/json");
    response.WriteHeader(404);
    (void)response.Write("{\"message\":\"Not Found\"}\n");  // a 404 takes a body
  }
};

constexpr char kRequest[] = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n";

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = {};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

uint16_t PortOf(const Listener& l) {
  const std::string& a = l.localAddress();
  return static_cast<uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)));
}

// Reads until `responses` whole responses have arrived (each ends with the
// body's line feed, which appears nowhere else but the head's CRLFs).
bool ReadResponses(int fd, int responses, std::string& buf) {
  int seen = 0;
  char chunk[65536];
  while (seen < responses) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '}') ++seen;
    }
  }
  buf.clear();
  return true;
}

class RunningServer {
 public:
  explicit RunningServer(int workers) {
    if (!Listener::Listen("tcp4", "127.0.0.1:0", &listener_).ok()) std::abort();
    config_.handler = &handler_;
    config_.workers = workers;
    // Serving ends when the destructor shuts the listener down.
    thread_ = std::thread([this] { (void)RunServer(listener_, config_); });
  }
  ~RunningServer() {
    shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  uint16_t port() const { return PortOf(listener_); }

 private:
  SmallHandler handler_;
  Listener listener_;
  ServerConfig config_;
  std::thread thread_;
};

long RssKiB(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
  }
  fclose(f);
  return kib;
}

bool RaiseDescriptorLimit(rlim_t want) {
  rlimit r;
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_max < want) r.rlim_max = want;  // works only with privilege
  r.rlim_cur = want;
  if (setrlimit(RLIMIT_NOFILE, &r) == 0) return true;
  getrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_max >= want && (r.rlim_cur = want, setrlimit(RLIMIT_NOFILE, &r) == 0);
}

// Registered first: it forks, which is only safe before the other
// benchmarks start server threads in this process.
void BM_IdleConnectionMemory(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  if (!RaiseDescriptorLimit(static_cast<rlim_t>(connections) + 1000)) {
    state.SkipWithError("cannot raise the descriptor limit");
    return;
  }
  for (auto _ : state) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      Listener l;
      if (!Listener::Listen("tcp4", "127.0.0.1:0", &l).ok()) _exit(1);
      uint16_t port = PortOf(l);
      if (write(pipeFds[1], &port, sizeof port) != sizeof port) _exit(1);
      close(pipeFds[1]);
      SmallHandler handler;
      ServerConfig config;
      config.handler = &handler;
      (void)RunServer(l, config);  // runs until the benchmark kills it
      _exit(0);
    }
    close(pipeFds[1]);
    uint16_t port = 0;
    if (read(pipeFds[0], &port, sizeof port) != sizeof port) {
      state.SkipWithError("server did not start");
      return;
    }
    close(pipeFds[0]);

    // Warm up every worker, so that the baseline has its event loops, pools
    // and first buffers.
    std::string buf;
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
      int fd = Connect(port);
      send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
      ReadResponses(fd, 1, buf);
      fds.push_back(fd);
    }
    usleep(100000);
    long before = RssKiB(child);
    for (int i = 0; i < connections; ++i) {
      int fd = Connect(port);
      if (fd < 0) {
        state.SkipWithError("connect failed");
        break;
      }
      send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
      if (!ReadResponses(fd, 1, buf)) {
        state.SkipWithError("no answer");
        break;
      }
      fds.push_back(fd);
    }
    usleep(200000);
    long after = RssKiB(child);
    // Still served at full speed: one more request on the first connection.
    send(fds[0], kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    ReadResponses(fds[0], 1, buf);
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_kib"] = static_cast<double>(after);
    state.counters["rss_per_conn"] =
        static_cast<double>(after - before) * 1024.0 / static_cast<double>(connections);
    for (int fd : fds) close(fd);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}
BENCHMARK(BM_IdleConnectionMemory)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KeepAliveRoundTrip(benchmark::State& state) {
  RunningServer server(1);
  int fd = Connect(server.port());
  std::string buf;
  for (auto _ : state) {
    send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
    if (!ReadResponses(fd, 1, buf)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveRoundTrip);

void BM_Pipelined(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  RunningServer server(1);
  int fd = Connect(server.port());
  std::string burst;
  for (int i = 0; i < depth; ++i) burst += kRequest;
  std::string buf;
  for (auto _ : state) {
    send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    if (!ReadResponses(fd, depth, buf)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_Pipelined)->Arg(16)->Arg(128);

void BM_NewConnectionPerRequest(benchmark::State& state) {
  RunningServer server(1);
  std::string buf;
  constexpr char kClosing[] =
      "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nConnection: close\r\n\r\n";
  for (auto _ : state) {
    int fd = Connect(server.port());
    send(fd, kClosing, sizeof kClosing - 1, MSG_NOSIGNAL);
    if (!ReadResponses(fd, 1, buf)) {
      state.SkipWithError("no answer");
      close(fd);
      break;
    }
    close(fd);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NewConnectionPerRequest);

}  // namespace
}  // namespace porch::http
