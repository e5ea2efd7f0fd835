/*
 * Builds socket addresses from numeric text and a port, runs them through SockaddrText and
 * compares the exact result, then checks a family the formatter does not handle.
 */
#include "lib/http/sockaddr_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace porch::http {
namespace {

TEST(SockaddrTextTest, Forms) {
  struct Case {
    int family;
    const char* ip;
    uint16_t port;
    const char* text;
  };
  // Zeros must still give one digit each, and port 65535 fills all five places of AppendSmall's
  // digit buffer.
  const Case cases[] = {
      {AF_INET, "127.0.0.1", 5000, "127.0.0.1:5000"},
      {AF_INET, "0.0.0.0", 0, "0.0.0.0:0"},
      {AF_INET, "255.255.255.255", 65535, "255.255.255.255:65535"},
      {AF_INET, "10.200.3.45", 8080, "10.200.3.45:8080"},
      {AF_INET6, "::", 5000, "[::]:5000"},
      {AF_INET6, "::1", 80, "[::1]:80"},
      {AF_INET6, "2001:db8::1:2", 443, "[2001:db8::1:2]:443"},
      {AF_INET6, "::ffff:192.0.2.7", 1234, "192.0.2.7:1234"},  // mapped: dotted
      {AF_INET6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", 65535,
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe]:65535"},
  };
  for (const Case& c : cases) {
    // Big enough and aligned for either address type below.
    sockaddr_storage ss = {};
    if (c.family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      in->sin_family = AF_INET;
      inet_pton(AF_INET, c.ip, &in->sin_addr);
      // Network order, since FormatSockaddr applies ntohs: 5000 (0x1388) left unswapped on a
      // little-endian machine would print as 34835.
      in->sin_port = htons(c.port);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
      in6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, c.ip, &in6->sin6_addr);
      in6->sin6_port = htons(c.port);
    }
    EXPECT_EQ(SockaddrText(reinterpret_cast<sockaddr*>(&ss)), c.text);
  }
}

TEST(SockaddrTextTest, UnknownFamily) {
  sockaddr_storage ss = {};
  // Matches neither branch, so the length is 0 and the unwritten buffer is never read.
  ss.ss_family = AF_UNIX;
  EXPECT_EQ(SockaddrText(reinterpret_cast<sockaddr*>(&ss)), "");
}

}  // namespace
}  // namespace porch::http
