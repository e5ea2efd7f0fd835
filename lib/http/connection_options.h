// The socket options of an accepted connection, in one table read both to
// set them and to check them. Thread-safe.
#pragma once

namespace porch::http {

// Sets the options of an accepted connection: no-delay, keep-alive every 15
// seconds with 9 probes, and 180 seconds of silence before the first probe.
// Returns false when keep-alive cannot be switched on; the connection must
// then be closed unserved.
bool SetConnectionOptions(int fd);

// True when `fd` has every option SetConnectionOptions sets. Set on a
// listening socket, Linux copies them into each connection it accepts; the
// server checks that on its first connection and then leaves the accepted
// sockets as they come.
bool HasConnectionOptions(int fd);

}  // namespace porch::http
