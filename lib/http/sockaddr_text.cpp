/*
 * Writes an IPv4 or IPv6 address with its port into the caller's buffer: inet_ntop produces the
 * address, and AppendPort continues where that text ends.
 */
#include "lib/http/sockaddr_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace porch::http {
namespace {

size_t AppendPort(char* out, size_t n, uint16_t port) {
  char digits[5];
  size_t d = 0;
  // Digits come out lowest first, so 80 is stored as '0', '8' and copied back reversed. Testing
  // after the body gives port 0 its one digit.
  do {
    digits[d++] = static_cast<char>('0' + port % 10);
    port /= 10;
  } while (port != 0);
  // This overwrites the terminating NUL from inet_ntop and none is added back, so callers must use
  // the returned length.
  out[n++] = ':';
  while (d > 0) out[n++] = digits[--d];
  return n;
}

}  // namespace

size_t FormatSockaddr(const sockaddr* sa, char* out) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    if (inet_ntop(AF_INET, &in->sin_addr, out, INET_ADDRSTRLEN) == nullptr) return 0;
    return AppendPort(out, strlen(out), ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A dual-stack socket sees IPv4 peers as ::ffff:a.b.c.d.
      if (inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], out, INET_ADDRSTRLEN) == nullptr) {
        return 0;
      }
      return AppendPort(out, strlen(out), ntohs(in6->sin6_port));
    }
    out[0] = '[';
    if (inet_ntop(AF_INET6, &in6->sin6_addr, out + 1, INET6_ADDRSTRLEN) == nullptr) return 0;
    size_t n = 1 + strlen(out + 1);
    out[n++] = ']';
    return AppendPort(out, n, ntohs(in6->sin6_port));
  }
  return 0;
}

std::string SockaddrText(const sockaddr* sa) {
  char buf[kMaxSockaddrText];
  // An unsupported family gives length 0, so the unfilled buffer is never read.
  return std::string(buf, FormatSockaddr(sa, buf));
}

}  // namespace porch::http
