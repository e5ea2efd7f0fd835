/*
 * Turns a network name and a "host:port" text into a listening TCP socket. Listen maps the network
 * to an address family, resolves the text into a bind target, opens the socket and then reads back
 * the address it was really given. A "tcp" listen on every interface uses one IPv6 socket for both
 * families and can fall back to an IPv4 one. Failures come back as an Error whose text starts with
 * the network and address, except for an unknown network name.
 */
#include "lib/http/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/base/errno_text.h"
#include "lib/http/sockaddr_text.h"

namespace porch::http {
namespace {

constexpr int kDefaultBacklog = 128;
constexpr int kMaxBacklog = 65535;  // the kernel keeps the backlog in 16 bits

// The system's largest accept queue, read once per listener.
int ListenBacklog() {
  // Where /proc cannot be read or holds no positive number, the default of 128 applies.
  FILE* f = fopen("/proc/sys/net/core/somaxconn", "re");
  if (f == nullptr) return kDefaultBacklog;
  long n = 0;
  int got = fscanf(f, "%ld", &n);
  fclose(f);
  if (got != 1 || n <= 0) return kDefaultBacklog;
  // The comparison is done on the long, before narrowing to int could change the value.
  return n > kMaxBacklog ? kMaxBacklog : static_cast<int>(n);
}

// "listen tcp :5000: " then the rest of a listen failure.
std::string ListenPrefix(std::string_view network, std::string_view address) {
  std::string text = "listen ";
  text += network;
  text += ' ';
  text += address;
  text += ": ";
  return text;
}

// The error number is passed in as a value, so it is read before building the text can disturb
// errno.
Error SyscallError(std::string_view network, std::string_view address, const char* call, int err) {
  std::string text = ListenPrefix(network, address);
  text += call;
  text += ": ";
  AppendErrnoText(text, err);
  return Error::Plain(std::move(text));
}

Error AddressError(std::string_view network, std::string_view address, std::string_view why) {
  std::string text = ListenPrefix(network, address);
  text += "address ";
  text += address;
  text += ": ";
  text += why;
  return Error::Plain(std::move(text));
}

// Where to bind, resolved from "host:port".
struct BindTarget {
  // Has room for either family; length records how many of its bytes bind should read.
  sockaddr_storage addr = {};
  socklen_t length = 0;
  bool wildcard = false;  // empty host: every interface
};

// Five digits at most keep the value at or below 99999, so it cannot overflow before the range
// check. Signs and spaces are refused, leading zeros are accepted, and *port is written only on
// success.
bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

void SetIPv4(BindTarget* t, const in_addr& ip, uint16_t port) {
  auto* in = reinterpret_cast<sockaddr_in*>(&t->addr);
  in->sin_family = AF_INET;
  in->sin_addr = ip;
  in->sin_port = htons(port);
  t->length = sizeof(sockaddr_in);
}

void SetIPv6(BindTarget* t, const in6_addr& ip, uint16_t port) {
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&t->addr);
  in6->sin6_family = AF_INET6;
  in6->sin6_addr = ip;
  in6->sin6_port = htons(port);
  t->length = sizeof(sockaddr_in6);
}

// Resolves `address` for `network`; `family` is AF_INET or AF_INET6 for
// tcp4/tcp6 and AF_UNSPEC for tcp.
Error Resolve(std::string_view network, std::string_view address, int family, BindTarget* t) {
  // The last colon separates the port, so "[::1]:80" splits into "[::1]" and "80". An unbracketed
  // "::1:80" gives the host "::1", which is turned down further on.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return AddressError(network, address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  uint16_t port = 0;
  if (!ParsePort(address.substr(colon + 1), &port))
    return AddressError(network, address, "invalid port");
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);

  // Both ":5000" and "[]:5000" arrive here. For "tcp" the IPv6 wildcard is chosen, which Listen
  // then opens for both families.
  if (host.empty()) {
    t->wildcard = true;
    if (family == AF_INET) {
      SetIPv4(t, in_addr{htonl(INADDR_ANY)}, port);
    } else {
      SetIPv6(t, in6addr_any, port);
    }
    return Error();
  }

  std::string name(host);
  in_addr ip4;
  in6_addr ip6;
  // A bracketed IPv4 address skips this test and ends as an invalid IPv6 address.
  if (!bracketed && inet_pton(AF_INET, name.c_str(), &ip4) == 1) {
    if (family == AF_INET6) return AddressError(network, address, "no suitable address");
    SetIPv4(t, ip4, port);
    return Error();
  }
  if (inet_pton(AF_INET6, name.c_str(), &ip6) == 1) {
    if (family == AF_INET) return AddressError(network, address, "no suitable address");
    if (!bracketed) return AddressError(network, address, "too many colons in address");
    SetIPv6(t, ip6, port);
    // "[::]" names every interface, as an empty host does.
    t->wildcard = IN6_IS_ADDR_UNSPECIFIED(&ip6);
    return Error();
  }
  if (bracketed) return AddressError(network, address, "invalid IPv6 address");

  addrinfo hints = {};
  hints.ai_family = family;
  // Without a socket type, getaddrinfo would list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    std::string text = ListenPrefix(network, address);
    text += "lookup ";
    text += name;
    text += ": ";
    text += gai_strerror(rc);
    return Error::Plain(std::move(text));
  }
  // Prefer IPv4 for a name, as most hosts answer on both.
  const addrinfo* pick = found;
  // If no IPv4 entry turns up, pick stays on the first result. For "tcp6" the hints already limit
  // the list to IPv6.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  if (pick->ai_family == AF_INET) {
    SetIPv4(t, reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr, port);
  } else {
    SetIPv6(t, reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr, port);
  }
  // The chosen address has been copied into *t by now; pick points into this list and must not be
  // used afterwards.
  freeaddrinfo(found);
  return Error();
}

// Opens, binds and listens. *retryIPv4 is set when the failure shows that the
// host has no working IPv6, so that a dual-stack listen may fall back.
Error Open(std::string_view network, std::string_view address, const BindTarget& t, bool dualStack,
           UniqueFd* out, bool* retryIPv4) {
  *retryIPv4 = false;
  int family = t.addr.ss_family;
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    // errno is saved at once, since later calls may overwrite it and it is needed both for the
    // fallback decision and for the message.
    int err = errno;
    *retryIPv4 = family == AF_INET6 && err == EAFNOSUPPORT;
    return SyscallError(network, address, "socket", err);
  }
  int one = 1;
  if (family == AF_INET6) {
    // Set explicitly either way, because the default is a system setting. It must come before
    // bind, and a value of 1 keeps a "tcp6" wildcard from taking IPv4 connections.
    int v6only = dualStack ? 0 : 1;
    if (setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      int err = errno;
      *retryIPv4 = dualStack;
      return SyscallError(network, address, "setsockopt", err);
    }
  }
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT. It has
  // to be set before bind to have an effect.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return SyscallError(network, address, "setsockopt", errno);
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&t.addr), t.length) != 0) {
    int err = errno;
    // IPv6 switched off in the kernel: the socket exists but "::" does not.
    *retryIPv4 = dualStack && err == EADDRNOTAVAIL;
    return SyscallError(network, address, "bind", err);
  }
  // *out receives the socket only after this succeeds, so a failed Open leaves it as it was.
  if (::listen(fd.get(), ListenBacklog()) != 0) {
    return SyscallError(network, address, "listen", errno);
  }
  *out = std::move(fd);
  return Error();
}

}  // namespace

// *out is filled in only after every step has succeeded, so on an error the caller's listener is
// unchanged.
Error Listener::Listen(std::string_view network, std::string_view address, Listener* out) {
  int family;
  if (network == "tcp") {
    family = AF_UNSPEC;
  } else if (network == "tcp4") {
    family = AF_INET;
  } else if (network == "tcp6") {
    family = AF_INET6;
  } else {
    return Error::Plain("invalid listener network");
  }

  BindTarget target;
  Error err = Resolve(network, address, family, &target);
  if (!err.ok()) return err;

  // "tcp" on every interface: one IPv6 socket that takes IPv4 too.
  bool dualStack = family == AF_UNSPEC && target.wildcard;
  UniqueFd fd;
  bool retryIPv4 = false;
  err = Open(network, address, target, dualStack, &fd, &retryIPv4);
  if (!err.ok() && retryIPv4) {
    // The port is stored in network byte order and SetIPv4 converts it again, so it must go back
    // to host order first.
    uint16_t port = ntohs(reinterpret_cast<const sockaddr_in6*>(&target.addr)->sin6_port);
    BindTarget v4;
    v4.wildcard = true;
    SetIPv4(&v4, in_addr{htonl(INADDR_ANY)}, port);
    // The result of this second attempt replaces the first error, so a failure here reports the
    // IPv4 cause.
    err = Open(network, address, v4, false, &fd, &retryIPv4);
  }
  if (!err.ok()) return err;

  // With port 0 the kernel picks a free port, and only getsockname tells which. The local address
  // is therefore taken from the socket and not from the requested text.
  sockaddr_storage bound = {};
  socklen_t length = sizeof bound;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return SyscallError(network, address, "getsockname", errno);
  }
  out->fd_ = std::move(fd);
  out->localAddress_ = SockaddrText(reinterpret_cast<const sockaddr*>(&bound));
  out->network_ = std::string(network);
  return Error();
}

}  // namespace porch::http
