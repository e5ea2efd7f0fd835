/*
 * Works out a request's client address by cutting views, without copying any text. ClientAddress
 * looks at the forwarding headers first when the peer is trusted, and falls back to PeerHost on
 * the connection's own peer text. PeerHost splits off the port and answers malformed text with an
 * empty view, so callers must expect an empty address.
 */
#include "web/dispatch/realip.h"

#include "lib/base/ascii.h"

namespace porch::web {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Each end is handled on its own, and at most one bracket goes from each: "[[a]" becomes "[a".
std::string_view StripBrackets(std::string_view s) {
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  if (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

// True for a dotted IPv4 address: four decimal parts of 0..255.
bool IsDottedIpv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    int value = 0;
    size_t digits = 0;
    // Reading stops after four digits, which keeps value at 9999 or less, so it cannot overflow; a
    // fourth digit then fails the check below.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
      value = value * 10 + (s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    if (++parts == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

}  // namespace

std::string_view PeerHost(std::string_view hostPort) {
  std::string_view host;
  size_t portColon;
  size_t noCloseFrom = 0;  // no "]" may stand from here on
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t end = hostPort.find(']');
    if (end == std::string_view::npos) return {};
    if (end + 1 >= hostPort.size() || hostPort[end + 1] != ':') return {};
    host = hostPort.substr(1, end - 1);
    portColon = end + 1;
    // The search for a stray "]" starts after the one that closed the host; starting at 0 would
    // refuse every bracketed address.
    noCloseFrom = end + 1;
    if (host.find('[') != std::string_view::npos) return {};
  } else {
    portColon = hostPort.rfind(':');
    if (portColon == std::string_view::npos) return {};
    host = hostPort.substr(0, portColon);
    if (host.find(':') != std::string_view::npos) return {};  // too many colons
    if (host.find('[') != std::string_view::npos) return {};
  }
  if (hostPort.find(']', noCloseFrom) != std::string_view::npos) return {};
  // An IPv4 client of a dual-stack socket shows as ::ffff:a.b.c.d.
  if (host.size() > 7 && AsciiEqualFold(host.substr(0, 7), "::ffff:") &&
      IsDottedIpv4(host.substr(7))) {
    host.remove_prefix(7);
  }
  return host;
}

std::string_view ClientAddress(const http::Request& request, bool trustedPeer) {
  if (trustedPeer) {
    if (std::string_view xff = request.Get("X-Forwarded-For"); !xff.empty()) {
      size_t comma = xff.find(',');
      if (comma != std::string_view::npos && comma > 0) {
        return StripBrackets(TrimSpace(xff.substr(0, comma)));
      }
      return xff;
    }
    if (std::string_view real = request.Get("X-Real-Ip"); !real.empty()) {
      return StripBrackets(real);
    }
  }
  return PeerHost(request.peer);
}

}  // namespace porch::web
