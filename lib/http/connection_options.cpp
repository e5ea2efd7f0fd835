#include "lib/http/connection_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace porch::http {
namespace {

// The options of an accepted connection, read by SetConnectionOptions and
// HasConnectionOptions alike. A failure to set one that is not `required`
// is ignored.
struct ConnectionOption {
  int level;
  int name;
  int value;
  bool flag;  // reads back as any non-zero value
  bool required;
};
constexpr ConnectionOption kConnectionOptions[] = {
    {IPPROTO_TCP, TCP_NODELAY, 1, true, false},      // no-delay
    {SOL_SOCKET, SO_KEEPALIVE, 1, true, true},       // keep-alive probes...
    {IPPROTO_TCP, TCP_KEEPINTVL, 15, false, true},   // ...every 15 seconds
    {IPPROTO_TCP, TCP_KEEPCNT, 9, false, true},      // ...9 of them
    {IPPROTO_TCP, TCP_KEEPIDLE, 180, false, false},  // ...after 180 seconds of silence
};

}  // namespace

bool SetConnectionOptions(int fd) {
  for (const ConnectionOption& o : kConnectionOptions) {
    if (setsockopt(fd, o.level, o.name, &o.value, sizeof o.value) != 0 && o.required) {
      return false;
    }
  }
  return true;
}

bool HasConnectionOptions(int fd) {
  for (const ConnectionOption& o : kConnectionOptions) {
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(fd, o.level, o.name, &value, &length) != 0) return false;
    if (o.flag ? value == 0 : value != o.value) return false;
  }
  return true;
}

}  // namespace porch::http
