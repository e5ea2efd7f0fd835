// Texts of system errors as they read inside this server's messages: the
// system's description of an errno value with its first letter in lower case,
// e.g. "address already in use", "too many open files". A text that starts
// with an abbreviation ("RFS specific error") is kept as it is. The one place
// errno values become text. Thread-safe (strerror_r, no shared buffer).
#pragma once

#include <string>

namespace porch {

// Appends the text of errno `err` to out.
void AppendErrnoText(std::string& out, int err);

// The text of errno `err`.
std::string ErrnoText(int err);

}  // namespace porch
