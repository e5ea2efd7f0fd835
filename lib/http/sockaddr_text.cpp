#include "lib/http/sockaddr_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace porch::http {
namespace {

// Writes `v` in decimal at out[n]; returns the new end.
size_t AppendSmall(char* out, size_t n, unsigned v) {
  char digits[5];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (d > 0) out[n++] = digits[--d];
  return n;
}

// Writes the dotted-decimal form of the four bytes at `a`; returns its
// length. By hand rather than with inet_ntop, which formats through
// sprintf, once for every connection accepted.
size_t FormatIpv4(const unsigned char* a, char* out) {
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out[n++] = '.';
    n = AppendSmall(out, n, a[i]);
  }
  out[n] = '\0';
  return n;
}

size_t AppendPort(char* out, size_t n, uint16_t port) {
  out[n++] = ':';
  return AppendSmall(out, n, port);
}

}  // namespace

size_t FormatSockaddr(const sockaddr* sa, char* out) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    size_t n = FormatIpv4(reinterpret_cast<const unsigned char*>(&in->sin_addr), out);
    return AppendPort(out, n, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A dual-stack socket sees IPv4 peers as ::ffff:a.b.c.d.
      size_t n = FormatIpv4(&in6->sin6_addr.s6_addr[12], out);
      return AppendPort(out, n, ntohs(in6->sin6_port));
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
