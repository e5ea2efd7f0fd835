// Socket addresses as text, the way this server shows them in logs and to
// handlers: "ip:port", IPv6 as "[ip]:port", IPv4-mapped IPv6 addresses in
// their dotted IPv4 form ("192.0.2.1:80").
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <string>

namespace porch::http {

// Longest text FormatSockaddr writes: "[" 45-byte IPv6 "]:" 5-digit port.
constexpr size_t kMaxSockaddrText = 56;

// Writes the text of `sa` to `out` (at least kMaxSockaddrText bytes) and
// returns its length; 0 for a family other than AF_INET and AF_INET6.
// Thread-safe, no allocation.
size_t FormatSockaddr(const sockaddr* sa, char* out);

// The text of `sa` as a string; "" for an unknown family.
std::string SockaddrText(const sockaddr* sa);

}  // namespace porch::http
