// The client-address rule: which address a request is logged and reported
// under. Forwarding headers count only when the connection's peer is a
// trusted proxy; otherwise the address is the peer's own host.
//
// Pure functions over views; the results point into the request (or into the
// argument) and are valid as long as it is. Thread-safe.
#pragma once

#include <string_view>

#include "lib/http/request.h"

namespace porch::web {

// The host part of "host:port" (IPv6 as "[host]:port") without brackets, an
// IPv4-mapped IPv6 host ("::ffff:a.b.c.d") in dotted form. Returns "" when the
// text cannot be split into host and port.
std::string_view PeerHost(std::string_view hostPort);

// The client address of `request`. When `trustedPeer` is true: the first
// value of a non-empty "X-Forwarded-For" (its text before a comma at index 1
// or later, trimmed and with one "[" and one "]" removed; the whole value
// unchanged when there is no such comma), else of a non-empty "X-Real-Ip"
// with one "[" and one "]" removed. Otherwise, and when neither header is
// set, PeerHost(request.peer).
std::string_view ClientAddress(const http::Request& request, bool trustedPeer);

}  // namespace porch::web
