// CallFailure: the error of a restriction call that failed, as
// "sandbox: <call>: <system error text>", e.g.
// "sandbox: landlock_restrict_self: cannot allocate memory".
#pragma once

#include <string>

#include "lib/base/errno_text.h"
#include "lib/base/error.h"

namespace porch::sandbox {

inline Error CallFailure(const char* call, int err) {
  std::string text = "sandbox: ";
  text += call;
  text += ": ";
  AppendErrnoText(text, err);
  return Error::Plain(std::move(text));
}

}  // namespace porch::sandbox
