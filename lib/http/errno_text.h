// Texts of system errors as they read inside this server's messages.
#pragma once

#include <string>

namespace porch::http {

// Appends the system's description of errno `err` with its first letter in
// lower case, e.g. "address already in use", "too many open files".
// Thread-safe.
void AppendErrnoText(std::string& out, int err);

}  // namespace porch::http
