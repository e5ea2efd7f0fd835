// Listener: the listening socket of the HTTP server, open and bound, with
// the address it is bound to. Owns the socket, closed when the Listener goes
// away; Listen runs once, before serving, and the Listener is only read
// afterwards.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/fd.h"

namespace porch::http {

class Listener {
 public:
  // Listens on `address` ("host:port", an empty host for every interface)
  // for `network` "tcp" (dual stack when the host has IPv6, else IPv4),
  // "tcp4" or "tcp6", with address reuse and the system's maximum backlog.
  // Errors: "invalid listener network"; a failure naming the operation,
  // network, address and reason, e.g.
  // "listen tcp :5000: bind: address already in use".
  static Error Listen(std::string_view network, std::string_view address, Listener* out);

  int fd() const { return fd_.get(); }
  // The bound local address, e.g. "[::]:5000" or "0.0.0.0:5000".
  const std::string& localAddress() const { return localAddress_; }
  const std::string& network() const { return network_; }

 private:
  UniqueFd fd_;
  std::string localAddress_;
  std::string network_;
};

}  // namespace porch::http
